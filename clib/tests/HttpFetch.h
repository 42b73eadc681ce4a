// One request through an om_http object, for the HTTP tests: the result,
// the status and the stored body of a perform.
#pragma once

#include "om/omhttp.h"
#include "om/omhttps.h"
#include "om/ommemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clibtest {

struct HttpDeleter {
    void operator()(om_http* http) const { om_http_destroy(http); }
};
using HttpObject = std::unique_ptr<om_http, HttpDeleter>;

inline HttpObject makeClient()
{
    return HttpObject(om_https_create());
}

struct Fetched {
    int result = -1;
    int status = -1;
    std::string body; // the stored body, empty when none is stored
};

// Resets the object, then performs one GET of url with the header lines.
inline Fetched fetch(om_http* http, const std::string& url, const std::vector<std::string>& headers = {})
{
    Fetched fetched;
    om_http_reset(http);
    EXPECT_EQ(om_http_set_url(http, url.c_str()), 0) << url;
    for (const std::string& line : headers)
        EXPECT_EQ(om_http_add_header(http, line.c_str()), 0);
    fetched.result = om_http_perform(http);
    fetched.status = om_http_get_status_code(http);
    char* body = nullptr;
    if (om_http_get_response_body(http, &body) == 0) {
        fetched.body = body;
        om_free(body);
    }
    return fetched;
}

} // namespace clibtest
