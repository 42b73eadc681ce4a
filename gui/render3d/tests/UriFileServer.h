// Answers the engine's image requests for file URLs from disk, with the
// content type of the test's choice, and remembers the URIs asked for; and
// the PNGs of known pixels that make_png.py (Debian's python3, zlib) writes.
#pragma once

#include "gui/render3d/OM3DUri.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace render3dtest {

// Pixel (x, y), y from the top, of make_png.py's images: r, g, b, a.
inline std::array<int, 4> expectedPixel(int x, int y)
{
    return {(37 * x + 11 * y) % 256, (5 * x + 53 * y) % 256, (x * x + y) % 256, 255 - (13 * (x + y)) % 200};
}

// Writes a width x height image into `dir`; its file URL.
inline std::string writePng(const testsupport::TempDir& dir, int width, int height)
{
    const std::string path = dir.file("image" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    const auto result =
        testsupport::run({"/usr/bin/python3", OMVPN_MAKE_PNG, path, std::to_string(width), std::to_string(height)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return "file://" + path;
}

// Serves file URLs from disk with the content type of the test's choice, and
// remembers the URIs asked for.
class FileServer {
public:
    explicit FileServer(std::string contentType = "image/png") : m_state(std::make_shared<State>())
    {
        m_state->contentType = std::move(contentType);
        om3dUriRequestCallback = [state = m_state](const std::shared_ptr<om3d::UriRequest>& request) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->requested.push_back(request->uri);
            }
            auto response = std::make_shared<om3d::UriResponse>();
            response->request = request;
            const std::string prefix = "file://";
            if (request->uri.rfind(prefix, 0) == 0) {
                std::ifstream file(request->uri.substr(prefix.size()), std::ios::binary);
                response->body = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file),
                                                                        std::istreambuf_iterator<char>());
                if (!state->contentType.empty())
                    response->headers["Content-Type"] = state->contentType;
            }
            request->onResponse(response);
        };
    }
    ~FileServer() { om3dUriRequestCallback = nullptr; }

    std::vector<std::string> requested() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->requested;
    }

private:
    struct State {
        std::mutex mutex;
        std::string contentType;
        std::vector<std::string> requested;
    };
    std::shared_ptr<State> m_state;
};

} // namespace render3dtest
