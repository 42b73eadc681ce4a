// The current language is read on the analytics sender's thread while the
// GUI thread changes it: every read sees one whole value that was set.
#include "gui/shell/TaveloTranslator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(TaveloLanguageThreads, ReadersSeeOnlyLanguagesThatWereSet)
{
    const char* const languages[] = {"de", "pt_BR", "zh_HK", "fr_CA", "en"};
    std::atomic<bool> writing{true};
    std::set<std::string> seen;
    int reads = 0;
    std::thread reader([&] {
        // At least a number of reads, and on until the writer is done.
        while (reads < 20000 || writing.load()) {
            seen.insert(TaveloTranslator::getCurrentLanguage().toStdString());
            ++reads;
        }
    });
    for (int round = 0; round < 20000; ++round)
        ASSERT_TRUE(TaveloTranslator::setCurrentLanguage(languages[round % 5]));
    writing = false;
    reader.join();

    EXPECT_EQ(TaveloTranslator::getCurrentLanguage().toStdString(), "en");
    for (const std::string& language : seen)
        EXPECT_TRUE(language == "de" || language == "pt_BR" || language == "zh_HK" || language == "fr_CA" ||
                    language == "en")
            << language;
}

} // namespace
