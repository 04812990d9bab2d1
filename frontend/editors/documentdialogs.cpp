#include "documentdialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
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

QString Text(int id) { return QString::fromStdString(kyt::LoadString(id)); }

// Runs a function whenever one of the watched edits loses the focus.
class CLeaveWatcher : public QObject
{
public:
    using QObject::QObject;
    // shown: the text the form holds for the edit.
    void Watch(QLineEdit* edit, std::function<void()> onLeave, std::function<std::string()> shown)
    {
        m_actions[edit] = std::move(onLeave);
        m_shown[edit] = std::move(shown);
        edit->installEventFilter(this);
    }
    // The checks of the edits typed into since they last lost the focus, as
    // if they lost it now.
    void LeaveChanged()
    {
        // Each check shows the form's texts again: take every typed text first.
        std::vector<std::pair<QLineEdit*, QString>> typed;
        for (auto& [object, action] : m_actions) {
            auto* edit = static_cast<QLineEdit*>(object);
            if (edit->text().toStdString() != m_shown[object]()) typed.emplace_back(edit, edit->text());
        }
        for (auto& [edit, text] : typed) {
            edit->setText(text);
            m_actions[edit]();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut) {
            auto it = m_actions.find(watched);
            if (it != m_actions.end()) it->second();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::map<QObject*, std::function<void()>> m_actions;
    std::map<QObject*, std::function<std::string()>> m_shown;
};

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
    buttons->button(QDialogButtonBox::Ok)->setText("Aceptar");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancelar");
    auto* remove = buttons->addButton(Text(kDeleteText), QDialogButtonBox::ActionRole);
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
    dialog.setWindowTitle(Text(kParamCaption).isEmpty() ? QString("Nuevos Parametros") : Text(kParamCaption));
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
    form_layout->addRow(Text(kNameLabel), name);
    form_layout->addRow(Text(kDescriptionLabel), description);
    form_layout->addRow(Text(kTypeLabel), type);
    form_layout->addRow(Text(kDefaultLabel), def);
    form_layout->addRow(Text(kMinimumLabel), minimum);
    form_layout->addRow(Text(kMaximumLabel), maximum);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form_layout);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Aceptar");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancelar");
    layout->addWidget(buttons);

    auto show = [&] {
        const auto put = [](QLineEdit* e, const std::string& t) {
            if (e->text().toStdString() != t) e->setText(QString::fromStdString(t));
        };
        put(name, form.NameEdit());
        put(description, form.DescriptionEdit());
        put(def, form.DefaultEdit());
        put(minimum, form.MinimumEdit());
        put(maximum, form.MaximumEdit());
        minimum->setReadOnly(form.BoundsReadOnly());
        maximum->setReadOnly(form.BoundsReadOnly());
    };
    show();
    CLeaveWatcher watcher;
    watcher.Watch(
        name, [&] { form.LeaveName(name->text().toStdString()); show(); }, [&] { return form.NameEdit(); });
    watcher.Watch(
        description, [&] { form.LeaveDescription(description->text().toStdString()); show(); }, [&] { return form.DescriptionEdit(); });
    watcher.Watch(
        def, [&] { form.LeaveDefault(def->text().toStdString()); show(); }, [&] { return form.DefaultEdit(); });
    watcher.Watch(
        minimum, [&] { form.LeaveMinimum(minimum->text().toStdString()); show(); }, [&] { return form.MinimumEdit(); });
    watcher.Watch(
        maximum, [&] { form.LeaveMaximum(maximum->text().toStdString()); show(); }, [&] { return form.MaximumEdit(); });
    QObject::connect(type, &QComboBox::currentIndexChanged, [&](int index) {
        // The type box takes the focus from an edit being changed: its check runs first.
        watcher.LeaveChanged();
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
    QObject::connect(buttons, &QDialogButtonBox::accepted, [&] {
        // Pressing OK takes the focus from the edit being changed: its check runs first.
        watcher.LeaveChanged();
        if (!form.OnOK()) return;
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
