// The build signs its deliverables; each one must pass the requirement the
// programs use for their peers, and fail one that names another identifier.
// The customization's client requirement (the analytics agent's) admits the
// product's own clients as the build signs them, and no other program.
#include "common/VELCodeSignature.h"
#include "platform/codesign/SigningAnchor.h"
#include "tests/support/CustomizationText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Deliverable {
    std::string path;
    std::string identifier;
};

std::vector<Deliverable> deliverables()
{
    std::vector<Deliverable> out;
    std::stringstream list(OMVPN_DELIVERABLES);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto bar = item.find('|');
        out.push_back({item.substr(0, bar), item.substr(bar + 1)});
    }
    return out;
}

TEST(DeliverableSignature, EveryDeliverablePassesTheBuildsRequirement)
{
    OM::SigningAnchor::setPath(OMVPN_BUILD_ANCHOR);
    const std::string team = std::string("certificate leaf[subject.OU] = \"") + OMVPN_TEAM + "\"";
    for (const auto& d : deliverables()) {
        std::string requirement = "identifier \"" + d.identifier + "\" and anchor trusted and " + team;
        ASSERT_TRUE(addVersionCheckToSignatureRequirement(requirement, OMVPN_VERSION));
        EXPECT_TRUE(checkSignatureWithPath(d.path, requirement)) << d.path;
        EXPECT_FALSE(checkSignatureWithPath(d.path, "identifier \"com.ombrix.other\" and anchor trusted and " + team))
            << d.path;
    }
    OM::SigningAnchor::setPath("");
}

#ifdef OMVPN_CLIENTS
TEST(DeliverableSignature, TheCustomizationsClientRequirementAdmitsTheProductsOwnClientsAlone)
{
    OM::SigningAnchor::setPath(OMVPN_BUILD_ANCHOR);
    std::string requirement = testsupport::customizationValueIn(OMVPN_CUSTOMIZATION_TEXT, "SignatureRequirement");
    ASSERT_TRUE(addVersionCheckToSignatureRequirement(
        requirement, testsupport::customizationValueIn(OMVPN_CUSTOMIZATION_TEXT, "MinAllowedVersionInSignatureRequirement")));
    // Each row: a program the build signs, and whether it is a client.
    std::stringstream list(OMVPN_CLIENTS);
    std::string item;
    size_t rows = 0;
    while (std::getline(list, item, ',')) {
        const auto bar = item.find('|');
        const std::string path = item.substr(0, bar);
        EXPECT_EQ(checkSignatureWithPath(path, requirement), item.substr(bar + 1) == "client") << path;
        ++rows;
    }
    EXPECT_EQ(rows, 4u);
    OM::SigningAnchor::setPath("");
}
#endif

} // namespace
