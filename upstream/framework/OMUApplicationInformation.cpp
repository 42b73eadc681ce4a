/*
 * Stores the source, the one value that has no setter.
 */
#include "upstream/framework/OMUApplicationInformation.h"

OMUApplicationInformation::OMUApplicationInformation(std::string source) : m_source(std::move(source)) {}
