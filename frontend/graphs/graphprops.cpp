#include "graphprops.h"

namespace plot2d {

bool Fits(Kind k, const GraphValue& value)
{
    switch (k) {
    case Kind::Bool:
        return std::holds_alternative<bool>(value);
    case Kind::Int:
    case Kind::Colour:
        return std::holds_alternative<std::int32_t>(value);
    case Kind::Double:
        return std::holds_alternative<double>(value) || std::holds_alternative<std::int32_t>(value);
    case Kind::Text:
        return std::holds_alternative<std::string>(value);
    }
    return false;
}

} // namespace plot2d

namespace plot3d {

bool Fits(Kind k, const GraphValue& value)
{
    switch (k) {
    case Kind::Int:
    case Kind::Colour:
        return std::holds_alternative<std::int32_t>(value);
    case Kind::Double:
        return std::holds_alternative<double>(value) || std::holds_alternative<std::int32_t>(value);
    case Kind::Text:
        return std::holds_alternative<std::string>(value);
    }
    return false;
}

} // namespace plot3d
