#include "numberformat.h"

#include "formats.h"

// The graph's formats pass the one validator every user or file format goes
// through.
namespace graphfmt {

std::string SafeNumberFormat(std::string_view format)
{
    return kyt::SafeNumberFormat(format);
}

std::string FormatNumber(const std::string& safeFormat, double value)
{
    return kyt::FormatNumber(safeFormat, value);
}

} // namespace graphfmt
