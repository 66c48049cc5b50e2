#include "watermark/robust/RobustMapChoice.h"

#include <algorithm>
#include <utility>

namespace sonavell {

void robustChooseMaps(const std::vector<RobustCandidate>& candidates, double probe, RobustTimeMap& map) {
    // Where the original repeats a passage, a stretch of the copy maps onto each repeat equally well: the
    // copy is taken to play on along one line where it can. A stretch's weight is the support of all the
    // stretches on its line, with no jump between them; the heaviest first, then the best supported.
    // One that overlaps those taken by more than a probe is a stray match.
    std::vector<std::pair<double, std::size_t>> order;  // weight, candidate
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double weight = 0.0;
        for (const auto& [c, support] : candidates)
            if (robustOnOneLine(candidates[i].stretch, c)) weight += static_cast<double>(support);
        order.emplace_back(weight, i);
    }
    std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        return candidates[x.second].support > candidates[y.second].support;
    });
    // The stretches taken when the copy is read along the line of candidate `lead`: that line's first,
    // then the rest by weight.
    const auto pick = [&](std::size_t lead) {
        std::vector<RobustMappedStretch> taken;
        const auto take = [&](const RobustMappedStretch& c) {
            for (const auto& s : taken)
                if (std::min(c.suspectTo, s.suspectTo) - std::max(c.suspectFrom, s.suspectFrom) > probe)
                    return;
            taken.push_back(c);
        };
        for (const auto& [weight, i] : order)
            if (robustOnOneLine(candidates[i].stretch, candidates[lead].stretch)) take(candidates[i].stretch);
        for (const auto& [weight, i] : order) take(candidates[i].stretch);
        std::sort(taken.begin(), taken.end(),
                  [](const auto& x, const auto& y) { return x.suspectFrom < y.suspectFrom; });
        // Neighbours that still overlap meet half way.
        for (std::size_t i = 1; i < taken.size(); ++i) {
            auto &p = taken[i - 1], &s = taken[i];
            if (p.suspectTo > s.suspectFrom) {
                const double mid = (p.suspectTo + s.suspectFrom) / 2;
                p.suspectTo = mid;
                s.originalAt = s.originalOf(mid);
                s.suspectFrom = mid;
            }
        }
        std::erase_if(taken, [&](const auto& s) { return s.length() < probe; });
        return taken;
    };
    if (order.empty()) return;
    map.stretches = pick(order.front().second);
    // Where the original repeats what the copy plays, other lines are nearly as heavy: each is a map of
    // its own for the mark to decide between.
    std::vector<std::size_t> leads{order.front().second};
    for (const auto& [weight, i] : order) {
        if (leads.size() > kRobustAlternatives || weight < kRobustAlternativeShare * order.front().first)
            break;
        if (std::any_of(leads.begin(), leads.end(), [&, i = i](std::size_t l) {
                return robustOnOneLine(candidates[l].stretch, candidates[i].stretch);
            }))
            continue;
        leads.push_back(i);
        map.alternatives.push_back(pick(i));
    }
}

}  // namespace sonavell
