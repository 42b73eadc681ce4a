// Reads the customization like a program's start-up path and prints what it
// found, so tests can run it against altered copies of the data library.
//   customization_probe load      loads the map; prints config and BundleId
//   customization_probe sections  prints the sizes the library hands out
#include "common/VELCustomization.h"
#include "customization/OmVpnCustomization.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
        if (!loadCustomization()) {
            std::cout << "ERROR: failed to initialize." << std::endl;
            return 1;
        }
        std::cout << "config=" << getConfigName() << "\nBundleId=" << getBundleId() << std::endl;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "sections") == 0) {
        OmVpnCustomization* customization = OmVpnCustomization::instance(false);
        size_t first = 99;
        size_t second = 99;
        size_t ca = 99;
        const uint8_t* a = customization->getCustomizationData(first);
        const uint8_t* b = customization->getCustomizationData(second);
        customization->getCaData(ca);
        std::cout << "customization " << first << " " << second << " " << (a == nullptr) << (b == nullptr)
                  << "\nca " << ca << std::endl;
        return 0;
    }
    std::cerr << "usage: customization_probe load|sections" << std::endl;
    return 2;
}
