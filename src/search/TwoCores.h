#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace dw::search {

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
    struct Join {
        std::thread &t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join{helper};
    f(0);
    if (helper.joinable())
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace dw::search
