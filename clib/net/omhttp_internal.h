// The request object's records, shared by its two source files: the object
// with its settings and accessors (omhttp.cpp) and the perform loop with its
// timers, progress records and response writers (omhttp_perform.cpp).
#pragma once

#include "clib/net/omhttp_impl.h"
#include "om/omlist.h"
#include "om/omtimeout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Laid out as an om_list entry: the two links first.
struct om_http_header_node {
    om_http_header_node* next;
    om_http_header_node* prev;
    char* line;
};

struct om_http_request {
    om_http* owner;
    char* proxyhost;
    unsigned int proxyport;
    char* proxyuser;
    char* proxypassword;
    // Proxy authentication: schemes the proxy offered, where the next try
    // starts in the method table, the method in use and its tries.
    uint32_t offeredschemes;
    size_t methodindex;
    int currentmethod;
    int methodattempts;
    int fullseconds;
    int fullmicroseconds;
    om_timeout* fulltimer;
    int idleseconds;
    int idlemicroseconds;
    om_timeout* idletimer;
    int systemca;
    char* cafile;
    char* capath;
    char* baseurl;
    int method;
    int status;
    // Written by om_http_abort from another thread.
    std::atomic<int> aborted;
    om_timeout* progresstimer;
    om_http_progress upload;
    om_http_progress download;
    om_list headers;
    unsigned char* requestbody;
    size_t requestbodylen;
    om_httpheaders* responseheaders;
    om_http_body_callback bodycallback;
    void* bodydata;
    unsigned char* responsedata;
    size_t responsedatalen;
    size_t responsedatapos;
};

struct om_http {
    om_http_request* prepared;
    // Read by om_http_abort from another thread.
    std::atomic<om_http_request*> active;
    void* context;
    om_http_destroy_callback destroycallback;
    om_http_reset_callback resetcallback;
    om_http_url_callback urlcallback;
    om_http_perform_callback performcallback;
};

// Methods of om_http_request::method.
enum {
    kOmHttpMethodCustom = 1,
    kOmHttpMethodGet = 2,
    kOmHttpMethodPost = 3,
    kOmHttpMethodPut = 4,
    kOmHttpMethodDelete = 5
};

// Shared between the two files.
void om_http_request_clear_auth(om_http_request* request);
void om_http_request_clear_headers(om_http_request* request);
void om_http_request_free_body(om_http_request* request);
void om_http_progress_clear(om_http_progress* record);
// The first header line whose name (before ':', white space stripped)
// equals name, case-insensitively; NULL when none does.
om_http_header_node* om_http_request_find_header(om_http_request* request, const char* name);
void om_http_request_remove_header(om_http_request* request, const char* name);
// The bit of the authentication scheme a "proxy-authenticate" value
// names, or 0.
uint32_t om_http_auth_scheme_bit(const char* value);
// The active request, logging "<function>: no active request set" (or the
// bare message when function is NULL) at the given level when there is none.
om_http_request* om_http_active_or_log(om_http* omhttp, const char* function);
