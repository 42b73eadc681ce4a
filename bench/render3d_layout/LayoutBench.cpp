// One step of the force-directed layout (PDGraph: springs, Barnes-Hut
// repulsion with theta 1, integration) at 1,000 and 10,000 nodes with 1.5
// links per node, against the same step with all-pairs repulsion written
// here, and against d3-force's tick (forceManyBody().theta(1) and forceLink)
// on the same graph where Debian's node-d3-force is installed. Also counts
// the allocations of a step once the pools are warm (none expected). Each
// pair goes to scripts/bench's table as a row. A measurement, not a test: it
// never fails on time.
//
//   render3d_layout_bench
#include "bench/support/BenchRow.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/PDGraph.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Counts calls of the replaced operator new in the whole process, whichever thread makes them,
// hence the atomic. Its constant initialiser makes it ready before any static constructor
// allocates.
std::atomic<uint64_t> allocations{0};

} // namespace

void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, which would look like a failure here, so at least
    // one byte is requested.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    // Forwarding to the single-object form counts an array allocation exactly once.
    return operator new(size);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
// The compiler may call the sized forms instead of the plain ones, so they are replaced too and
// each block from malloc goes back through free.
void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept
{
    std::free(block);
}

namespace {

using Clock = std::chrono::steady_clock;

// Node i is at (x[i], y[i]), and links hold pairs of such indices, so both arrays must keep the
// same length and order.
struct Graph {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<std::pair<uint32_t, uint32_t>> links;
};

Graph randomGraph(uint32_t nodes, float half)
{
    // An xorshift generator stays at zero once its state is zero. Mixing in the 32-bit node count
    // cannot clear the constant's upper half, and it gives each graph size its own repeatable
    // sequence.
    uint64_t state = 0x2545F4914F6CDD1Dull ^ nodes;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto unit = [&next] { return static_cast<float>(next() % 1000000) / 1000000.0f; };
    Graph graph;
    for (uint32_t i = 0; i < nodes; ++i) {
        // unit lies in [0, 1), so coordinates fall between -half and half: 0.75 with half 50 gives
        // 25.
        graph.x.push_back((unit() * 2.0f - 1.0f) * half);
        graph.y.push_back((unit() * 2.0f - 1.0f) * half);
    }
    const uint32_t linkCount = nodes + nodes / 2;
    // Self-links are drawn again, while repeated pairs are kept. Exactly one node would never
    // satisfy the loop, so callers need two or more. 1,000 nodes get 1,500 links.
    while (graph.links.size() < linkCount) {
        const auto a = static_cast<uint32_t>(next() % nodes);
        const auto b = static_cast<uint32_t>(next() % nodes);
        if (a != b)
            graph.links.push_back({a, b});
    }
    return graph;
}

std::string graphJson(const Graph& graph)
{
    std::string text = "{\"nodes\": [";
    char item[96];
    for (size_t i = 0; i < graph.x.size(); ++i) {
        std::snprintf(item, sizeof item, "%s[%.6f, %.6f]", i ? ", " : "", graph.x[i], graph.y[i]);
        text += item;
    }
    text += "], \"links\": [";
    for (size_t i = 0; i < graph.links.size(); ++i) {
        std::snprintf(item, sizeof item, "%s[%u, %u]", i ? ", " : "", graph.links[i].first, graph.links[i].second);
        text += item;
    }
    return text + "]}\n";
}

// The same model with every pair's repulsion summed directly.
class AllPairsLayout {
public:
    explicit AllPairsLayout(const Graph& graph)
        : x(graph.x), y(graph.y), vx(x.size()), vy(x.size()), fx(x.size()), fy(x.size()), links(graph.links)
    {
        for (const auto& link : links) {
            ++linkCount[link.first];
            ++linkCount[link.second];
        }
    }

    // Springs and then repulsion add up in fx and fy while the positions stay fixed; only the last
    // loop moves the nodes and clears the forces.
    void step(float dt)
    {
        for (size_t p = 0; p < links.size(); ++p) {
            const uint32_t a = links[p].first;
            const uint32_t b = links[p].second;
            const float dx = x[a] - x[b];
            const float dy = y[a] - y[b];
            // The lower bound avoids dividing by zero when linked nodes coincide; their force is
            // then 0 and the link is skipped below.
            const float length = std::max(std::sqrt(dx * dx + dy * dy), 1e-7f);
            // When either end has more than 7 links, links at even positions in the list get half
            // the stiffness: p = 0 gives 40 / 2 = 20, p = 1 gives 40 / 1 = 40.
            const float k = (linkCount[a] > 7 || linkCount[b] > 7) ? 40.0f / static_cast<float>(((p + 1) % 2) + 1)
                                                                    : 40.0f;
            // The rest length is 5. At length 7 with k = 40 the force is -80 along b to a, pulling
            // the ends together; at length 3 it is +80 and pushes them apart.
            float sx = dx / length * (5.0f - length) * k;
            float sy = dy / length * (5.0f - length) * k;
            const float strength = std::sqrt(sx * sx + sy * sy);
            // Weak forces fade out near the rest length: a strength of 0.5 shrinks to 0.25, and
            // below about 0.07 the link adds nothing.
            if (strength <= 1.0f) {
                sx *= strength;
                sy *= strength;
                if (strength * strength < 0.005f)
                    continue;
            }
            fx[a] += sx;
            fy[a] += sy;
            fx[b] -= sx;
            fy[b] -= sy;
        }
        const size_t n = x.size();
        for (size_t i = 0; i < n; ++i) {
            float px = 0.0f;
            float py = 0.0f;
            for (size_t j = 0; j < n; ++j) {
                const float dx = x[j] - x[i];
                const float dy = y[j] - y[i];
                const float squared = dx * dx + dy * dy;
                // This skips the node itself and also any other node at exactly the same place,
                // where the division would give NaN.
                if (squared == 0.0f)
                    continue;
                const float dist = std::sqrt(squared);
                // Dividing the offset by the cubed distance leaves a unit direction over the
                // squared distance: at distance 2 the term is 2 / 8 = 0.25, a push of 100 after
                // the factor 400.
                const float d3 = squared * dist;
                px += dx / d3;
                py += dy / d3;
            }
            // The sum points towards the other nodes, so the minus turns it into repulsion. The
            // second term pulls back to the origin in proportion to the distance, 10 at x = 40.
            fx[i] += -400.0f * px - 0.25f * x[i];
            fy[i] += -400.0f * py - 0.25f * y[i];
        }
        for (size_t i = 0; i < n; ++i) {
            // One step changes the velocity by at most 2 on each axis, so nearly touching nodes
            // cannot fling each other away. With dt 0.03, force 100 would give 3 and is cut to 2.
            vx[i] += std::clamp(fx[i] * dt, -2.0f, 2.0f);
            vy[i] += std::clamp(fy[i] * dt, -2.0f, 2.0f);
            const float speed = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i]);
            float damp = 0.95f;
            // Slow nodes are braked harder until they stop: speed 0.5 gives a factor of 0.2375,
            // while speed 0.2 gives 0.038, which becomes 0.
            if (speed < 1.0f) {
                damp *= speed * speed;
                if (damp < 0.05f)
                    damp = 0.0f;
            }
            vx[i] *= damp;
            vy[i] *= damp;
            fx[i] = fy[i] = 0.0f;
            x[i] += vx[i] * dt;
            y[i] += vy[i] * dt;
        }
    }

private:
    std::vector<float> x, y, vx, vy, fx, fy;
    std::vector<std::pair<uint32_t, uint32_t>> links;
    // Sized from x, so it must stay declared after it. It is ready before the constructor body
    // counts the links.
    std::vector<uint32_t> linkCount = std::vector<uint32_t>(x.size());
};

template <typename Step>
double millisecondsPerStep(int steps, Step&& step)
{
    const auto start = Clock::now();
    for (int i = 0; i < steps; ++i)
        step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps;
}

// The all-pairs way gets fewer steps because ten times the nodes means a hundred times the pairs.
// The d3-force run uses the same count as PDGraph.
struct Row {
    uint32_t nodes;
    int steps;
    int allPairsSteps;
};

} // namespace

int main()
{
    om3dLogLevel = OM3DLogLevelWarning;
    testsupport::TempDir dir("omvpn-layout-bench");
    std::printf("%7s %7s %16s %12s %16s %18s\n", "nodes", "links", "PDGraph ms/step", "allocs/step",
                "all-pairs ms", "d3-force ms/tick");
    for (const Row row : {Row{1000, 200, 20}, Row{10000, 20, 2}}) {
        const Graph graph = randomGraph(row.nodes, 50.0f);

        PDGraph layout(100.0f);
        std::vector<PDGraphNode*> nodes;
        for (size_t i = 0; i < graph.x.size(); ++i)
            nodes.push_back(layout.addNode(graph.x[i], graph.y[i], 1.0f));
        for (const auto& link : graph.links)
            layout.addLink(nodes[link.first], nodes[link.second], nullptr);
        // The pools grow to the largest tree the layout has needed so far;
        // by then a step takes everything from them.
        for (int i = 0; i < 100; ++i)
            layout.step(0.03f);
        // The counter is process-wide, so nothing but the steps may run between the two reads. 10
        // allocations in these 20 steps would print as 0.5.
        const uint64_t before = allocations.load();
        for (int i = 0; i < 20; ++i)
            layout.step(0.03f);
        const double allocationsPerStep = static_cast<double>(allocations.load() - before) / 20.0;
        const double layoutMs = millisecondsPerStep(row.steps, [&] { layout.step(0.03f); });

        // This starts from the original positions with no warm-up; its pair loop makes the same
        // number of visits wherever the nodes are.
        AllPairsLayout allPairs(graph);
        const double allPairsMs = millisecondsPerStep(row.allPairsSteps, [&] { allPairs.step(0.03f); });

        const std::string graphFile = dir.file("graph" + std::to_string(row.nodes) + ".json");
        testsupport::writeFile(graphFile, graphJson(graph));
        testsupport::RunOptions options;
        options.timeout = std::chrono::minutes(5);
        const auto d3 = testsupport::run({OMVPN_RUN_D3, graphFile, std::to_string(row.steps)}, options);
        std::string d3Result = d3.exitCode == 0 ? d3.out : "failed: " + d3.err;
        // For an empty or all-newline result the search gives npos, and adding 1 wraps to 0, so
        // the whole string is erased.
        d3Result.erase(d3Result.find_last_not_of("\n") + 1);

        std::printf("%7u %7zu %16.3f %12.1f %16.3f %18s\n", row.nodes, graph.links.size(), layoutMs,
                    allocationsPerStep, allPairsMs, d3Result.c_str());
        const std::string size = std::to_string(row.nodes) + " nodes";
        ombench::reportRow("PDGraph::step / all-pairs step", size.c_str(), layoutMs, allPairsMs, "ms");
        char* end = nullptr;
        // A row is reported only when the entire output is one positive number. A failure message
        // still shows in the printed table, and the benchmark carries on.
        const double d3Ms = std::strtod(d3Result.c_str(), &end);
        if (d3.exitCode == 0 && end != d3Result.c_str() && *end == '\0' && d3Ms > 0.0)
            ombench::reportRow("PDGraph::step / d3-force tick", size.c_str(), layoutMs, d3Ms, "ms");
    }
    return 0;
}
