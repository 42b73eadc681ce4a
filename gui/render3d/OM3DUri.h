// Images reach the engine by URI. The engine does not open files itself: it
// hands an om3d::UriRequest to the callback the application installs, which
// answers through the request's onResponse with the bytes and a content
// type. The callback runs on the engine's loader threads, several at once,
// and is installed once before the first load.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace om3d {

struct UriResponse;

struct UriRequest {
    std::string uri;
    std::string acceptedContentType;
    std::map<std::string, std::string> parameters;
    std::function<void(const std::shared_ptr<UriResponse>&)> onResponse;
};

struct UriResponse {
    std::shared_ptr<UriRequest> request;
    // "Content-Type" is the header read.
    std::map<std::string, std::string> headers;
    std::shared_ptr<std::vector<uint8_t>> body;
};

} // namespace om3d

extern std::function<void(const std::shared_ptr<om3d::UriRequest>&)> om3dUriRequestCallback;
