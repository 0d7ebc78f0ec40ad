// Records every progress report a call makes, and cancels or calls back into
// the library from inside the callback when a test asks.
#pragma once

#include <string>
#include <vector>

#include "cleaner_library_fixture.h"

// Every report a call made, copied out of the callback.
struct Report {
    std::wstring location;
    unsigned long long items;
    unsigned long long bytes;
    int finished;
    unsigned int size;
    JunkCategory category;
};

struct Recorder {
    std::vector<Report> reports;
    // Return 0 from the first report for which this says so.
    bool (*cancelWhen)(const TesslyProgress&) = nullptr;
    // Called inside the callback.
    void (*during)(Recorder&) = nullptr;
    // The exports to call from inside the callback.
    decltype(LoadedCleaner::scan) scan = nullptr;
    decltype(LoadedCleaner::clean) clean = nullptr;
    decltype(LoadedCleaner::scanEx) scanEx = nullptr;
    decltype(LoadedCleaner::cleanEx) cleanEx = nullptr;
    std::vector<unsigned long long> nestedResults;

    static int __cdecl Callback(const TesslyProgress* progress, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        self->reports.push_back({progress->location, progress->items, progress->bytes, progress->finished,
                                 progress->size, progress->category});
        if (self->during != nullptr) {
            self->during(*self);
        }
        return self->cancelWhen != nullptr && self->cancelWhen(*progress) ? 0 : 1;
    }
};
