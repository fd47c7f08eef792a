// Uses a generated header and a function of the core library: both must be
// reachable through dw_core's usage requirements alone.
#include "BuildConfig.h"
#include "search/LikeMatch.h"

#include <cstdio>

int main()
{
    const std::string folded = dw::search::foldAscii("DIRKWELL");
    if (folded != "dirkwell")
        return 1;
    std::printf("%s %s\n", folded.c_str(), dw::config::kVersion);
    return 0;
}
