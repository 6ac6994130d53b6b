// The decision of the reports in doubt from the figures in the record, and
// which rows the record can do without.
#include <algorithm>
#include <limits>
#include <set>

#include "store/balance_moves.h"

namespace balance_moves {
namespace {

using Row = SQLiteCache::BalanceRow;

// More unknowns than this, or more steps of the search, and nothing is decided.
constexpr std::size_t kMostUnknowns = 16;
constexpr long kMostSteps = 1L << 20;

bool is_unknown(const Row& r) { return r.kind != "read" && (r.state == Unknown || r.state == Settled); }
bool to_decide(const Row& r) { return r.kind == "report" && r.state == Unknown; }
std::int64_t deadline(const Row& r) { return r.sent_at + r.limit_ms; }

struct Figure {
    std::int64_t value, at;
};

// A move of the record seen from the figures: it falls after `gap` figures.
struct Step {
    std::size_t gap;
    std::optional<std::int64_t> change;   // none: a card of unknown value (above 0)
    bool unknown, decide;
    std::int64_t amount, deadline;
};

class Stories {
public:
    Stories(const std::vector<Row>& rows, std::optional<std::int64_t> now_figure, std::int64_t now) {
        for (const Row& r : rows) {
            if (r.before) figures_.push_back({*r.before, r.sent_at});
            if (r.kind != "read" && r.state != NotDone) {
                Step s{figures_.size(), r.change, is_unknown(r), to_decide(r), r.change ? -*r.change : 0, deadline(r)};
                (s.unknown ? unknowns_ : known_).push_back(s);
            }
            if (r.kind == "topup" && r.after) figures_.push_back({*r.after, r.sent_at});
        }
        if (now_figure) figures_.push_back({*now_figure, now});
        placed_.assign(unknowns_.size(), false);
    }

    // Every amount the reports to decide took in some story that explains
    // the figures; nullopt when there are too many unknowns or a story leaves
    // a report still to land.
    std::optional<std::set<std::int64_t>> amounts() {
        if (unknowns_.size() > kMostUnknowns) return std::nullopt;
        gap(0);
        if (open_ || steps_ > kMostSteps) return std::nullopt;
        return sums_;
    }

private:
    // Can the unknown move still land after the figures before gap g?
    bool may_land(const Step& s, std::size_t g) const {
        return g == s.gap || (g > s.gap && figures_[g - 1].at < s.deadline);
    }

    void gap(std::size_t g) {
        if (++steps_ > kMostSteps || open_) return;
        if (g > figures_.size()) {
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < unknowns_.size(); ++i)
                if (placed_[i] && unknowns_[i].decide) sum += unknowns_[i].amount;
            sums_.insert(sum);
            return;
        }
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < unknowns_.size(); ++i)
            if (!placed_[i] && unknowns_[i].gap <= g && may_land(unknowns_[i], g)) candidates.push_back(i);
        choose(g, candidates, 0, landed_here_.size());
    }

    // Each candidate lands in gap g or not (those landed here are
    // landed_here_ from `from` on), then the gap's figures are checked.
    void choose(std::size_t g, const std::vector<std::size_t>& candidates, std::size_t k, std::size_t from) {
        if (open_ || steps_ > kMostSteps) return;
        if (k < candidates.size()) {
            choose(g, candidates, k + 1, from);
            placed_[candidates[k]] = true;
            landed_here_.push_back(candidates[k]);
            choose(g, candidates, k + 1, from);
            landed_here_.pop_back();
            placed_[candidates[k]] = false;
            return;
        }
        ++steps_;
        if (g == figures_.size()) {
            // Landing after the last figure: nothing shows it yet.
            for (std::size_t j = from; j < landed_here_.size(); ++j)
                if (unknowns_[landed_here_[j]].decide) {
                    open_ = true;
                    return;
                }
        } else if (g > 0 && !fits(g, from)) {
            return;
        }
        gap(g + 1);
    }

    bool fits(std::size_t g, std::size_t from) const {
        std::int64_t residual = figures_[g].value - figures_[g - 1].value;
        std::int64_t cards = 0;
        auto take = [&](const Step& s) {
            if (s.change) residual -= *s.change;
            else ++cards;
        };
        for (const Step& s : known_)
            if (s.gap == g) take(s);
        for (std::size_t j = from; j < landed_here_.size(); ++j) take(unknowns_[landed_here_[j]]);
        return cards == 0 ? residual == 0 : residual >= cards;
    }

    std::vector<Figure> figures_;
    std::vector<Step> known_, unknowns_;
    std::vector<bool> placed_;
    std::vector<std::size_t> landed_here_;
    std::set<std::int64_t> sums_;
    bool open_ = false;
    long steps_ = 0;
};

std::optional<std::int64_t> one_amount(const std::vector<Row>& rows, std::optional<std::int64_t> figure,
                                       std::int64_t now) {
    const auto sums = Stories(rows, figure, now).amounts();
    if (!sums || sums->size() != 1) return std::nullopt;
    return *sums->begin();
}

}  // namespace

Judgement judge(const std::vector<Row>& rows, std::optional<std::int64_t> balance_now, std::int64_t now) {
    Judgement out;
    std::vector<Row> work = rows;
    std::int64_t in_doubt = 0;
    for (const Row& r : work)
        if (to_decide(r)) in_doubt -= r.change.value_or(0);
    if (in_doubt == 0) return out;
    for (int round = 0; round < 2; ++round) {
        if (const auto taken = one_amount(work, balance_now, now)) {
            std::int64_t all = 0;
            for (const Row& r : work)
                if (to_decide(r)) {
                    out.decided.push_back(r.id);
                    all -= r.change.value_or(0);
                }
            out.taken += *taken;
            out.back += all - *taken;
            return out;
        }
        if (round == 1) break;
        // Undecided: a report 24 hours and its limit old counts as taken; the
        // others are judged again with it as one more unknown.
        bool any = false;
        for (Row& r : work)
            if (to_decide(r) && now >= r.sent_at + std::max(kTakenAfterMs, r.limit_ms)) {
                out.counted.push_back(r.id);
                out.taken -= r.change.value_or(0);
                r.state = Settled;
                any = true;
            }
        if (!any) break;
    }
    return out;
}

std::vector<std::int64_t> prunable(const std::vector<Row>& rows) {
    // The latest figure before which every unknown is a move that has landed
    // or never will: the rows before it tell nothing the figure does not.
    std::size_t from = 0;
    for (std::size_t o = rows.size(); o-- > 0;) {
        if (!rows[o].before) continue;
        bool settled = true;
        for (std::size_t i = 0; i < o && settled; ++i)
            settled = !is_unknown(rows[i]) || (!to_decide(rows[i]) && deadline(rows[i]) <= rows[o].sent_at);
        if (settled) {
            from = o;
            break;
        }
    }
    bool unknown_left = false;
    for (std::size_t i = from; i < rows.size(); ++i) unknown_left = unknown_left || is_unknown(rows[i]);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i < from || !unknown_left) out.push_back(rows[i].id);
    return out;
}

}  // namespace balance_moves
