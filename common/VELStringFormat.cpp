/*
 * Each call fills the next marker, even one that an earlier value inserted.
 */
#include "common/VELStringFormat.h"

#include "common/VELStringUtil.h"

VELStringFormat& VELStringFormat::arg(const std::string& value)
{
    ++m_counter;
    m_text = replaceAll(m_text, "%" + std::to_string(m_counter), value);
    return *this;
}
