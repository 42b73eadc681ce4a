// The directory reader: the platform's glob over a pattern joined from up to
// four parts. glob sorts its matches and, without flags, leaves names that
// begin with "." to patterns that spell the dot.
#include "om/omsysutil.h"

#include <cerrno>
#include <cstring>
#include <glob.h>

namespace OMsysutil {

namespace {

const size_t kMaxPattern = 1024;

} // namespace

struct OmDir::State {
    wchar_t* entry = nullptr;
    int next = 0;
    glob_t matches{};
};

OmDir::OmDir() : m_state(nullptr) {}

OmDir::~OmDir()
{
    close();
}

int OmDir::open(const wchar_t* part1, const wchar_t* part2, const wchar_t* part3, const wchar_t* part4)
{
    if (m_state)
        return KORA2_ERR_INVALID_DATA;
    wchar_t pattern[kMaxPattern + 1];
    if (!om_concat_path_to(pattern, kMaxPattern + 1, part1, part2, part3, part4))
        return KORA2_ERR_FILE_OPEN;
    char* narrow = om_ftoa(pattern);
    auto* state = new State;
    errno = 0;
    const int result = ::glob(narrow, 0, nullptr, &state->matches);
    const int error = errno;
    delete[] narrow;
    if (result == 0) {
        m_state = state;
        return KORA2_SUCCESS;
    }
    ::globfree(&state->matches);
    delete state;
    return result == GLOB_NOMATCH && error == 0 ? KORA2_SUCCESS : KORA2_ERR_FILE_OPEN;
}

const wchar_t* OmDir::read(bool fullPath)
{
    if (!m_state)
        return nullptr;
    delete[] m_state->entry;
    m_state->entry = nullptr;
    if (static_cast<size_t>(m_state->next) >= m_state->matches.gl_pathc)
        return nullptr;
    const char* match = m_state->matches.gl_pathv[m_state->next++];
    if (!fullPath) {
        if (const char* slash = std::strrchr(match, '/'))
            match = slash + 1;
    }
    m_state->entry = om_atof(match);
    return m_state->entry;
}

int OmDir::close()
{
    if (!m_state)
        return 0;
    ::globfree(&m_state->matches);
    delete[] m_state->entry;
    delete m_state;
    m_state = nullptr;
    return 0;
}

} // namespace OMsysutil
