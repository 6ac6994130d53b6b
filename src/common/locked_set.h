#pragma once
// A set that several threads share, with the lock that guards it.
#include <mutex>
#include <set>

template <class T>
struct LockedSet {
    std::mutex mu;
    std::set<T> items;   // under mu
};
