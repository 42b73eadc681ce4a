/*
 * Guards a map of header names to values with one mutex, held for the whole of each method.
 */
#include "engine/provisioning/HttpSessionTypes.h"

namespace Ombrix {
namespace VEL {

void HttpSessionConfiguration::setHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Names compare byte for byte, so "Accept" and "accept" are two headers.
    m_headers[name] = value;
}

void HttpSessionConfiguration::removeHeader(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headers.erase(name);
}

HttpSessionConfiguration::Headers HttpSessionConfiguration::headers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headers;
}

} // namespace VEL
} // namespace Ombrix
