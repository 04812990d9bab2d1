// Page "Nuevos Parametros" of the simulation sheet: up to ten parameters of
// the user's own, each a keyword the simulator reads with its default value,
// kept in "NuevosParametros.txt" in the simulation's folder. Additions and
// removals stay in the page until the sheet applies, which writes the file.
#pragma once

#include <cstdint>
#include <vector>

#include "newparams.h"
#include "simppgx.h"

class CSimPPg10 : public CSimPPgX
{
public:
    enum Command : int { ID_ADD_PARAMETER = 1244, ID_REMOVE_PARAMETER = 1245 };
    // The grid items' data values.
    enum Data : std::uint32_t { kValue = 2, kMinInt = 3, kMaxInt = 4, kMinReal = 5, kMaxReal = 6, kParameter = 7 };

    CSimPPg10();
    void BuildGrid() override;
    // Refuses a number outside its range (595), an empty text (a text
    // parameter with no default would give the simulator a keyword without
    // its value), a name a page already writes (naming that page and field)
    // and a value the simulator's reader refuses for its keyword.
    bool ValidateGrid() override;
    // Never opened: parameters of the file (or waiting for the next save)
    // that ValidateGrid would refuse bring the page up and are refused there.
    bool ValidateUnbuilt() override;
    // Stores the values and writes the file. When the file cannot be written
    // (the simulation was never saved, or its folder cannot be made) message
    // 655 says so and the parameters stay with the simulation until its next
    // save writes them; the sheet closes all the same.
    bool ApplyGrid() override;
    void OnPageCommand(int commandId) override;

    // An eleventh parameter is refused (596) before the dialog opens; the
    // dialog's parameter is refused when its name is in use (598) or is not
    // one word.
    void OnAddParameter();
    // Removes the parameter whose group holds the selection.
    void OnRemoveParameter();
    void AddParameterToGrid(const NewParameterRecord& record);

    const CNewParameters& Parameters() const { return m_Parameters; }

private:
    CNewParameters m_Parameters;
    // The records as the file held them, to write it only when they changed.
    std::vector<NewParameterRecord> m_loaded;
    bool m_fileRead = false;
};
