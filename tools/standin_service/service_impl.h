#pragma once
// The inside of StandinService, shared by its two source files.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "routes.h"
#include "service_state.h"
#include "standin_service.h"

namespace standin {

struct StandinService::Impl {
    explicit Impl(StandinOptions o);

    void handle(const httplib::Request& req, httplib::Response& res);
    Reply dispatch(const ReceivedRequest& request);
    bool stall();   // false when the service stops meanwhile
    void log(const httplib::Request& req, const httplib::Response& res);

    StandinOptions options;
    ServiceState state;
    RouteTable routes;

    // Replaced by start() before serving begins, read-only while serving.
    mutable std::mutex site_mutex;
    std::shared_ptr<const SiteContent> site;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listen_ended{false};
    int port = 0;

    std::mutex stall_mutex;
    std::condition_variable stall_cv;
    bool stopping = false;

    std::mutex log_mutex;
};

}  // namespace standin
