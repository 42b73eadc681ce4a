// The message buffer: its defaults, the copy rule of setData, success, and
// that copies, assignments and moves each own their bytes.
#include "sdk/OmVpnIpcData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using OmVpnSDK::OmVpnIpcData;

namespace {

// A null pointer reads as "", so tests can compare texts without a null check. Where null itself
// matters, getData has to be called directly.
std::string bytesOf(const OmVpnIpcData& buffer)
{
    size_t size = 0;
    const uint8_t* data = buffer.getData(size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// The text must not be empty, since setData refuses a size of 0. A failed ASSERT here leaves only
// this helper, not the test that called it.
void setText(OmVpnIpcData& buffer, const std::string& text)
{
    ASSERT_TRUE(buffer.setData(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(OmVpnIpcData, DefaultIsAnEmptySuccessfulRequest)
{
    OmVpnIpcData buffer;
    // Starts at a wrong value, so the check for 0 shows that getData sets the size even when it
    // returns null.
    size_t size = 99;
    EXPECT_EQ(buffer.getData(size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer.getMessageType(), OmVpnIpcData::UiRequest);
    EXPECT_TRUE(buffer.isSuccess());
}

TEST(OmVpnIpcData, FactoriesMakeTheirTypes)
{
    const std::pair<OmVpnIpcData* (*)(), OmVpnIpcData::MessageType> rows[] = {
        {&OmVpnIpcData::createUiRequest, OmVpnIpcData::UiRequest},
        {&OmVpnIpcData::createPublicUiResponse, OmVpnIpcData::PublicUiResponse},
        {&OmVpnIpcData::createPrivateUiResponse, OmVpnIpcData::PrivateUiResponse},
        {&OmVpnIpcData::createUiRequestRequiringResponse, OmVpnIpcData::UiRequestRequiringResponse}};
    for (const auto& [create, type] : rows) {
        // The factories return a raw pointer that the caller owns; the unique_ptr deletes it at
        // the end of each round.
        std::unique_ptr<OmVpnIpcData> buffer(create());
        EXPECT_EQ(buffer->getMessageType(), type);
        EXPECT_EQ(buffer->returnCode(), 0);
        EXPECT_EQ(buffer->errorCode(), OmVpnIpcData::NoError);
    }
}

TEST(OmVpnIpcData, RefusedDataKeepsThePreviousBytes)
{
    OmVpnIpcData buffer;
    setText(buffer, "{\"a\":1}");
    const uint8_t other[] = {'x'};
    // Either fault is enough for a refusal: no pointer with a size, or a pointer with size 0.
    EXPECT_FALSE(buffer.setData(nullptr, 5));
    EXPECT_FALSE(buffer.setData(other, 0));
    EXPECT_EQ(bytesOf(buffer), "{\"a\":1}");
}

TEST(OmVpnIpcData, SuccessNeedsBothCodesZero)
{
    struct Row {
        int32_t errorCode;
        int32_t returnCode;
        bool success;
    };
    // Negative and positive return codes both count as failures, and an error code spoils success
    // even when the return code is 0.
    for (const Row& row : {Row{0, 0, true}, Row{0, 1000000, false}, Row{0, -1, false}, Row{5, 0, false}}) {
        OmVpnIpcData buffer;
        buffer.setErrorCode(static_cast<OmVpnIpcData::IpcErrorCode>(row.errorCode));
        buffer.setReturnCode(row.returnCode);
        EXPECT_EQ(buffer.isSuccess(), row.success) << row.errorCode << " " << row.returnCode;
    }
}

TEST(OmVpnIpcData, CopiesAndAssignmentsOwnTheirBytes)
{
    OmVpnIpcData original(OmVpnIpcData::PrivateUiResponse);
    setText(original, "first");
    original.setReturnCode(7);

    OmVpnIpcData copied(original);
    OmVpnIpcData assigned;
    // Gives the target bytes of its own first, so the assignment has something to replace.
    setText(assigned, "replaced");
    assigned = original;
    // Changed only after both copies were made: if they shared storage with the original, they
    // would now read "changed".
    setText(original, "changed");
    original.setReturnCode(8);
    for (const OmVpnIpcData* buffer : {&copied, &assigned}) {
        EXPECT_EQ(bytesOf(*buffer), "first");
        EXPECT_EQ(buffer->returnCode(), 7);
        EXPECT_EQ(buffer->getMessageType(), OmVpnIpcData::PrivateUiResponse);
    }

    OmVpnIpcData& self = assigned;
    // Self-assignment: an operator that dropped its old bytes before copying would lose "first"
    // here.
    assigned = self;
    EXPECT_EQ(bytesOf(assigned), "first");

    OmVpnIpcData moved(std::move(copied));
    EXPECT_EQ(bytesOf(moved), "first");
    // A moved-from buffer reads as a new one and can be used again.
    EXPECT_EQ(bytesOf(copied), "");
    // `copied` was a PrivateUiResponse, so UiRequest shows that the move resets the type as well
    // as the bytes.
    EXPECT_EQ(copied.getMessageType(), OmVpnIpcData::UiRequest);
    setText(copied, "again");
    EXPECT_EQ(bytesOf(copied), "again");

    OmVpnIpcData target;
    // Move assignment is a separate path from the move constructor above and is checked on its
    // own.
    target = std::move(moved);
    EXPECT_EQ(bytesOf(target), "first");
}

} // namespace
