#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace dw::search {

// Joins a thread on every way out of a scope, a throw included.
struct JoinOnExit {
    std::thread &thread;
    ~JoinOnExit()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Runs f(1) on a second thread and f(0) on this one, and returns once both
// are done; an exception from either is thrown here. Without a thread to
// spare, both run here.
template <typename F> void onTwoCores(F f)
{
    std::exception_ptr failure;
    auto second = [&] {
        try {
            f(1);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(second);
    } catch (const std::system_error &) {
        second();
    }
    const JoinOnExit join{helper};
    f(0);
    if (helper.joinable())
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace dw::search
