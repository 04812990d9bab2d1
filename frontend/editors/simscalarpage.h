// The pages of the simulation sheet that edit plain values of the simulation
// ("Dañado", "Salidas", "Avanzado", "Avanzado 2"): one group titled like the
// page, one item per value, each with its check and its store. Validation
// walks the fields in order and reports the first refused value; the apply
// stores every field whose item is in the grid.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proplist.h"
#include "simppgx.h"

class CSimulation;

// One value of the simulation on a page.
struct CScalarField
{
    std::uint32_t data = 0;
    // Makes the item from the simulation's value.
    std::function<std::unique_ptr<CGUIProp>(const CSimulation&)> make;
    // The string id of the message that refuses the item's value, or 0.
    std::function<int(const CGUIProp&)> refuse;
    // Stores the item's value into the simulation.
    std::function<void(CSimulation&, const CGUIProp&)> store;
    // A sub-group (string id) the item stands in, 0 for the page's group.
    int subGroup = 0;
};

// What a number may not be.
enum class CNumberRule { Any, NotNegative, Positive, UnitInterval };

namespace scalarfields {

// Fields over a member of the simulation; nameSuffix follows the name and the
// description (the seeds' " 1" and " 2").
CScalarField Double(std::uint32_t data, int nameId, int descriptionId, double CSimulation::*member,
                    CNumberRule rule = CNumberRule::Any, const std::string& nameSuffix = {});
CScalarField Int(std::uint32_t data, int nameId, int descriptionId, std::int32_t CSimulation::*member,
                 CNumberRule rule = CNumberRule::Any, const std::string& nameSuffix = {});
CScalarField Bool(std::uint32_t data, int nameId, int descriptionId, bool CSimulation::*member);
CScalarField Choice(std::uint32_t data, int nameId, int descriptionId, std::int32_t CSimulation::*member,
                    std::vector<int> optionIds);
// A text the parameter file brackets: line breaks and words starting with
// "]" are refused.
CScalarField Text(std::uint32_t data, int nameId, int descriptionId, std::string CSimulation::*member);
// A bracketed file name chosen with an open-file dialog.
CScalarField File(std::uint32_t data, int nameId, int descriptionId, std::string CSimulation::*member,
                  const kyt::FileDialogRequest& request);
// One coordinate (0-2) of a three-value member, in a sub-group.
CScalarField Coordinate(std::uint32_t data, int nameId, int descriptionId, double (CSimulation::*member)[3],
                        int index, int subGroup);

} // namespace scalarfields

class CScalarSimPage : public CSimPPgX
{
public:
    CScalarSimPage(int templateId, int captionId, std::vector<CScalarField> fields);
    void BuildGrid() override;
    bool ValidateGrid() override;
    bool ApplyGrid() override;

    const std::vector<CScalarField>& Fields() const { return m_fields; }

protected:
    // The keywords (literals) whose range in the simulator's reader the
    // values of the fields with these data must keep.
    void SetReaderKeywords(std::initializer_list<std::pair<std::uint32_t, std::string_view>> keywords);

private:
    std::vector<CScalarField> m_fields;
    std::vector<std::pair<std::uint32_t, std::string_view>> m_readerKeywords;
};
