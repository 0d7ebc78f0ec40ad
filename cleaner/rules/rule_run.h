// Runs chosen entries of a rule set: measures what they name, or deletes it
// under the safety rules. Within one run each file, key and value counts once,
// for the first entry (in the order given) that reaches it, and whatever an
// ExcludeKey of any entry in the run names stays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rule_set.h"

class WalkProgress;

enum class RuleMode { Scan, Clean };

struct RuleFigures {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t registryItems = 0;
    std::uint64_t left = 0;  // clean: found but not deleted (in use, no rights)
};

// figures gets one element per index. Returns the bytes found or freed.
std::uint64_t RunRules(const RuleSet& set, std::span<const unsigned> indices, RuleMode mode, WalkProgress& progress,
                       std::vector<RuleFigures>& figures);
