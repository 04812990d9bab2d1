#include "documentdialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <utility>
#include <vector>

#include "materials.h"
#include "newparams.h"
#include "requests.h"
#include "stringtable.h"

namespace {

constexpr int kDeleteText = 421;
constexpr int kNameLabel = 116, kDescriptionLabel = 437, kTypeLabel = 302;
constexpr int kDefaultLabel = 612, kMinimumLabel = 610, kMaximumLabel = 609, kParamCaption = 597;
constexpr int kOkText = 602, kCancelText = 603;

QString DialogText(int id) { return QString::fromStdString(kyt::LoadString(id)); }

// The dialogs' OK and Cancel in the interface's language.
void SetButtonTexts(QDialogButtonBox& buttons)
{
    buttons.button(QDialogButtonBox::Ok)->setText(DialogText(kOkText));
    buttons.button(QDialogButtonBox::Cancel)->setText(DialogText(kCancelText));
}

} // namespace

bool RunMaterialNameDialog(CMaterialNameDlg& form, QWidget* parent)
{
    form.OnInitDialog();
    QDialog dialog(parent);
    dialog.setObjectName("CMaterialNameDlg");
    dialog.setWindowTitle(QString::fromStdString(form.Caption()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(QString::fromStdString(form.EditText()), &dialog);
    edit->setObjectName("name");
    edit->setMaxLength(static_cast<int>(CMaterialNameDlg::kMaxNameChars));
    edit->setVisible(form.IsNaming());
    layout->addWidget(edit);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("materials");
    for (const std::string& row : form.Rows()) list->addItem(QString::fromStdString(row));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    SetButtonTexts(*buttons);
    auto* remove = buttons->addButton(DialogText(kDeleteText), QDialogButtonBox::ActionRole);
    remove->setObjectName("delete");
    layout->addWidget(buttons);

    QObject::connect(remove, &QPushButton::clicked, [&] {
        form.SetSelection(list->currentRow());
        form.OnDeleteMaterial();
        if (static_cast<size_t>(list->count()) != form.Rows().size()) delete list->takeItem(list->currentRow());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, [&] {
        form.SetEditText(edit->text().toStdString());
        if (form.OnOK())
            dialog.accept();
        else if (form.IsNaming())
            edit->setFocus();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (form.IsNaming()) edit->setFocus();
    dialog.resize(360, 320);
    return dialog.exec() == QDialog::Accepted;
}

bool RunUserParamDialog(CUserParamRequest& request, QWidget* parent)
{
    // The form takes the interface language: 0 English, 1 Spanish.
    CNuevosParametros form(request.booleanDefault == "True" ? 0 : 1);
    QDialog dialog(parent);
    dialog.setObjectName("CNuevosParametros");
    dialog.setWindowTitle(DialogText(kParamCaption).isEmpty() ? QString("Nuevos Parametros")
                                                              : DialogText(kParamCaption));
    auto* form_layout = new QFormLayout;
    auto makeEdit = [&](const char* name) {
        auto* e = new QLineEdit(&dialog);
        e->setObjectName(name);
        return e;
    };
    QLineEdit* name = makeEdit("name");
    QLineEdit* description = makeEdit("description");
    auto* type = new QComboBox(&dialog);
    type->setObjectName("type");
    type->addItems({"BOOL", "INT", "FLOAT", "STRING"});
    QLineEdit* def = makeEdit("default");
    QLineEdit* minimum = makeEdit("minimum");
    QLineEdit* maximum = makeEdit("maximum");
    form_layout->addRow(DialogText(kNameLabel), name);
    form_layout->addRow(DialogText(kDescriptionLabel), description);
    form_layout->addRow(DialogText(kTypeLabel), type);
    form_layout->addRow(DialogText(kDefaultLabel), def);
    form_layout->addRow(DialogText(kMinimumLabel), minimum);
    form_layout->addRow(DialogText(kMaximumLabel), maximum);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form_layout);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    SetButtonTexts(*buttons);
    layout->addWidget(buttons);

    auto show = [&] {
        const auto put = [](QLineEdit* e, const std::string& t) {
            if (e->text().toStdString() != t) e->setText(QString::fromStdString(t));
        };
        // A new type puts its own start values in the value edits; name and
        // description keep what was typed.
        put(def, form.DefaultEdit());
        put(minimum, form.MinimumEdit());
        put(maximum, form.MaximumEdit());
        minimum->setReadOnly(form.BoundsReadOnly());
        maximum->setReadOnly(form.BoundsReadOnly());
    };
    show();
    QObject::connect(type, &QComboBox::currentIndexChanged, [&](int index) {
        form.OnTypeChange(index);
        show();
    });
    const auto answer = [&] {
        request.name = form.GetName();
        request.description = form.GetDescription();
        request.type = form.GetType();
        request.defaultText = form.GetDefaultText();
        request.defaultInt = form.GetDefaultInt();
        request.minimumInt = form.GetMinInt();
        request.maximumInt = form.GetMaxInt();
        request.defaultReal = form.GetDefaultReal();
        request.minimumReal = form.GetMinReal();
        request.maximumReal = form.GetMaxReal();
    };
    // The definition is checked as a whole when OK is pressed, so the edits
    // can be filled in any order; a refusal returns to the edit at fault.
    QObject::connect(buttons, &QDialogButtonBox::accepted, [&] {
        const CNuevosParametros::Entries typed{name->text().toStdString(), description->text().toStdString(),
                                               def->text().toStdString(), minimum->text().toStdString(),
                                               maximum->text().toStdString()};
        if (!form.OnOK(typed)) {
            using Field = CNuevosParametros::Field;
            const std::map<Field, QLineEdit*> edits = {{Field::Name, name},       {Field::Description, description},
                                                       {Field::Default, def},     {Field::Minimum, minimum},
                                                       {Field::Maximum, maximum}};
            if (const auto at = edits.find(form.RefusedField()); at != edits.end()) {
                at->second->setFocus();
                at->second->selectAll();
            }
            return;
        }
        answer();
        // A parameter the page refuses (a name in use, say) leaves the
        // dialog open with what was typed, for the user to mend.
        if (request.accept && !request.accept(request)) {
            name->setFocus();
            name->selectAll();
            return;
        }
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    name->setFocus();
    if (dialog.exec() != QDialog::Accepted) return false;
    answer();
    return true;
}
