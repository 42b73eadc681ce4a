// The verification context's C interface: result texts, store roots and
// their defaults, the log sink, and the small helpers beside it.
#include "clib/kora2/FileItem.h"
#include "clib/kora2/KoraConf.h"
#include "clib/kora2/KoraUtil.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include <cstdlib>
#include <string>

namespace kora2test {
namespace {

// Sets or unsets an environment variable for one test.
class EnvOverride {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. m_had keeps an unset variable apart from one set to an empty text.
    EnvOverride(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Also runs when an ASSERT ends the test early, so a changed variable does not leak into later
    // tests.
    ~EnvOverride()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(Kora2ErrorText, EveryCodeHasItsTextAndOthersAreUnknown)
{
    struct Case {
        int code;
        const char* text;
    };
    // -1 and 78 lie just outside the range of known codes. 1017 is in the crypto module's range,
    // whose codes pass through the library but have no text here.
    const Case cases[] = {
        {0, "Success"},
        {1, "Failure"},
        {2, "KORA2_ERR_INVALID_PARAM"},
        {29, "KORA2_ERR_INVALID_S_EXPRESSION"},
        {34, "KORA2_ERR_TIME_STAMP"},
        {67, "The specified package is not granted the specified authorization"},
        {77, "KORA2_ERR_END_OF_FILE"},
        {-1, "KORA_UNKNOWN_ERROR"},
        {78, "KORA_UNKNOWN_ERROR"},
        {1017, "KORA_UNKNOWN_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(kora2_error_string(c.code), c.text);
    }
    // Every enumerator name is its text (but the three worded ones).
    EXPECT_STREQ(kora2_error_string(KORA2_ERR_KEY_REVOKED), "KORA2_ERR_KEY_REVOKED");
    EXPECT_STREQ(kora2_error_string(KORA2_ERR_NOT_IN_LIST), "KORA2_ERR_NOT_IN_LIST");
}

TEST(Kora2Context, DefaultRootsFollowTheEnvironment)
{
    struct Case {
        const char* name;
        const char* koraGlobal;
        const wchar_t* global;
    };
    const Case cases[] = {
        {"unset", nullptr, L"/usr/local/ombrix/var/kora2"},
        {"set", "/srv/kora-store", L"/srv/kora-store"},
    };
    // Fixed for the whole test, so the expected home root does not depend on who runs it.
    EnvOverride home("HOME", "/home/tester");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before kora2_create, which picks the default roots. It is undone at
        // the end of each round.
        EnvOverride global("KORA_GLOBAL", c.koraGlobal);
        // Starts at a value that success does not give, so the 0 below proves that it was written.
        int error = -1;
        Kora2ContextStruct* context = kora2_create(&error);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_STREQ(context->globalDirectory, c.global);
        // A root taken from KORA_GLOBAL still counts as a default; the flag marks a root set
        // through the interface.
        EXPECT_EQ(context->globalDirectoryGiven, 0u);
        EXPECT_STREQ(context->homeDirectory, L"/home/tester/.ombrix/kora2");
        EXPECT_EQ(context->homeDirectoryGiven, 0u);
        kora2_destroy(context);
    }
    Kora2ContextStruct* withoutOut = kora2_create(nullptr);
    EXPECT_NE(withoutOut, nullptr) << "the error out is optional";
    kora2_destroy(withoutOut);
}

TEST(Kora2Context, GivenRootsAreKeptAndTooLongOnesLeaveThemEmpty)
{
    Kora2ContextStruct* context = kora2_create(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(kora2_set_global_directory(context, "/opt/store/\xc3\xa9"), 0);
    // The two UTF-8 bytes c3 a9 arrive as the single wide character U+00E9.
    EXPECT_STREQ(context->globalDirectory, L"/opt/store/\u00e9");
    EXPECT_EQ(context->globalDirectoryGiven, 1u);
    // The setter also updates the process-wide root that KoraConf returns, not just the context.
    EXPECT_STREQ(OMKora2::KoraConf::GetGlobalDirectory(), L"/opt/store/\u00e9");
    EXPECT_EQ(kora2_set_home_directory_wchar(context, L"/home/u/kora"), 0);
    EXPECT_STREQ(context->homeDirectory, L"/home/u/kora");
    EXPECT_EQ(context->homeDirectoryGiven, 1u);
    EXPECT_STREQ(OMKora2::KoraConf::GetHomeDirectory(), L"/home/u/kora");

    // One character above the limit: the call still returns 0, and the empty root is the sole sign
    // that the path was not taken. The 1024 characters below are the longest path that is kept.
    const std::wstring tooLong(1025, L'a');
    EXPECT_EQ(kora2_set_global_directory_wchar(context, tooLong.c_str()), 0);
    EXPECT_STREQ(context->globalDirectory, L"");
    const std::wstring longest(1024, L'b');
    EXPECT_EQ(kora2_set_home_directory_wchar(context, longest.c_str()), 0);
    EXPECT_EQ(std::wstring(context->homeDirectory), longest);

    EXPECT_EQ(kora2_set_global_directory(context, nullptr), 0);
    EXPECT_EQ(context->globalDirectoryGiven, 0u);
    // Going back to the default empties the process-wide root and clears the flag.
    EXPECT_STREQ(OMKora2::KoraConf::GetGlobalDirectory(), L"");
    kora2_destroy(context);
}

TEST(Kora2Context, WithoutCallbackNothingIsLoggedAndEverythingRuns)
{
    Kora2ContextStruct* context = kora2_create(nullptr);
    ASSERT_NE(context, nullptr);
    kora2_set_log_callback(context, nullptr, nullptr);
    context->logger.LogError("kora2", __LINE__, "not shown");
    context->logger.LogInfo("kora2", __LINE__, L"not shown");
    std::vector<std::string> lines;
    // The callback is a plain C function pointer, so the lambda can capture nothing and reaches
    // the vector through the user pointer.
    kora2_set_log_callback(
        context,
        [](Kora2LogLevel level, const char* unit, int, const char* function, const char* message, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(level) + " " + unit + " [" +
                                                                     function + "] " + message);
        },
        &lines);
    context->logger.LogError("kora2", 1, "bad");
    context->logger.LogInfo("Manifest", 2, L"wide \u00e9");
    context->logger.LogDebug("Body", 3, "detail");
    // Removed while the vector still exists, so neither the next message nor kora2_destroy can
    // write through the pointer.
    kora2_set_log_callback(context, nullptr, nullptr);
    context->logger.LogDebug("Body", 4, "silenced");
    // Each line starts with the numeric level. The function text is empty, the wide message
    // arrives as UTF-8, and the message sent after the callback was removed is missing.
    const std::vector<std::string> expected = {"6 kora2 [] bad", "10 Manifest [] wide \xc3\xa9", "13 Body [] detail"};
    EXPECT_EQ(lines, expected);
    kora2_destroy(context);
}

TEST(Kora2Helpers, FileItemsAndNumberTexts)
{
    // Either form of the name is enough: the other is derived from it, wide to UTF-8 here and
    // UTF-8 to wide for the next item. With both null no item is made.
    OMKora2::FileItem* head = OMKora2::FileItemCreate(L"caf\u00e9.txt", nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->name, "caf\xc3\xa9.txt");
    head->next = OMKora2::FileItemCreate(nullptr, "b\xc3\xa9");
    ASSERT_NE(head->next, nullptr);
    EXPECT_STREQ(head->next->wideName, L"b\u00e9");
    EXPECT_EQ(OMKora2::FileItemCreate(nullptr, nullptr), nullptr);
    // Deletes the whole chain from the head and returns how many items it held, so the second item
    // must not be deleted on its own.
    EXPECT_EQ(OMKora2::FileItemDelete(head), 2);
    EXPECT_EQ(OMKora2::FileItemDelete(nullptr), 0);

    // Written as a difference because 2147483648 does not fit in an int, so the smallest int
    // cannot be written as one negated int literal.
    EXPECT_EQ(korautil_to_string(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(korautil_to_wstring(42), L"42");
    EXPECT_EQ(korautil_to_wstring("\xc3\xa9"), L"\u00e9");
}

} // namespace
} // namespace kora2test
