#pragma once

#include <functional>

namespace dw::search {

class SearchEngine;

// Reaches into an engine's workers to hold them at their start, so a caller
// can order requests around a load or a search without timing. Only the
// tests include this; the program never sets these.
class SearchEngineProbe {
public:
    // Runs on the worker before each background search.
    static void setWorkerSearchHook(SearchEngine &engine, std::function<void()> hook);
    // Runs on the worker before each background load.
    static void setWorkerLoadHook(SearchEngine &engine, std::function<void()> hook);
};

} // namespace dw::search
