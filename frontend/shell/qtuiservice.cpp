#include "qtuiservice.h"

#include <functional>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QThread>

#include "stringtable.h"

namespace {

// The window a dialog is centred on and belongs to: the modal window the
// program is waiting on, if any (so that a box raised while a sheet is
// applied belongs to that sheet whether or not the window system has made it
// active yet); else the active one, but never the help window, which may be
// closed while the dialog is up; its owner then.
QWidget* DialogParent()
{
    QWidget* active = QApplication::activeModalWidget();
    if (!active) active = QApplication::activeWindow();
    while (active && active->property("kytHelpWindow").toBool())
        active = active->parentWidget() ? active->parentWidget()->window() : nullptr;
    return active;
}

// Runs fn on the interface thread and waits for it.
template <class Fn> auto OnInterfaceThread(Fn fn) -> decltype(fn())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return fn();
    decltype(fn()) result{};
    QMetaObject::invokeMethod(
        app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

QString ApplicationName()
{
    const std::string name = kyt::LoadString(57344);
    return QString::fromStdString(name.empty() ? std::string("Vorniq GUI") : name);
}

QStringList Patterns(const QString& list)
{
    QStringList out;
    for (QString p : list.split(';', Qt::SkipEmptyParts)) {
        p = p.trimmed();
        if (p.isEmpty()) continue;
        if (!out.contains(p)) out << p;
        const QString upper = p.toUpper();
        if (upper != p && !out.contains(upper)) out << upper;
    }
    return out;
}

// The extension a file type of the dialog stands for: its first pattern's,
// when that is a plain "*.ext" ("All Files (*)" stands for none).
QString FilterExtension(const QString& nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf('(');
    const qsizetype close = nameFilter.lastIndexOf(')');
    const QString patterns = open >= 0 && close > open ? nameFilter.mid(open + 1, close - open - 1) : nameFilter;
    const QStringList list = patterns.split(' ', Qt::SkipEmptyParts);
    if (list.isEmpty() || !list.front().startsWith(QStringLiteral("*."))) return {};
    const QString extension = list.front().mid(2);
    for (const QChar c : extension)
        if (c == '*' || c == '?' || c == '[' || c == '.') return {};
    return extension;
}

// A file dialog that gives a name typed without an extension the extension
// of the file type chosen in it (the request's own default for a type that
// has none), so that the file is written in the format the user chose. The
// extension is settled before the dialog checks the name, so that the
// question about replacing a file asks about the file that will be written.
class CTypedFileDialog : public QFileDialog
{
public:
    CTypedFileDialog(QWidget* parent, QString fallback) : QFileDialog(parent), m_fallback(std::move(fallback))
    {
        connect(this, &QFileDialog::filterSelected, this, [this](const QString&) { SettleSuffix(); });
    }
    void accept() override
    {
        SettleSuffix();
        QFileDialog::accept();
    }

private:
    void SettleSuffix()
    {
        if (m_fallback.isEmpty()) return;
        const QString chosen = FilterExtension(selectedNameFilter());
        setDefaultSuffix(chosen.isEmpty() ? m_fallback : chosen);
    }
    QString m_fallback;
};

} // namespace

namespace {

// The descriptions the program's filters are written with, said in the
// interface's language (string-table ids; the Spanish are the program's own).
QString FilterDescription(const QString& description)
{
    static constexpr std::pair<const char*, int> kWritten[] = {
        {"All Files", 5360},        {"Simulations", 5361}, {"Damage Files", 5362},
        {"3D Density Files", 5363}, {"Bitmaps", 5364},     {"Logs", 5365},
    };
    static constexpr kyt::StringEntry kSpanish[] = {
        {5360, "Todos los archivos"},      {5361, "Simulaciones"},  {5362, "Archivos de daño"},
        {5363, "Archivos de densidad 3D"}, {5364, "Mapas de bits"}, {5365, "Registros"},
    };
    for (const auto& [written, id] : kWritten)
        if (description == QLatin1String(written))
            return QString::fromStdString(kyt::LoadString(id, kSpanish));
    return description;
}

} // namespace

QString CQtUIService::QtFilter(std::string_view filter)
{
    const QStringList parts =
        QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty()) break; // the closing "||"
        const QString patterns = Patterns(parts[i + 1]).join(' ');
        // Qt takes the patterns from the last parentheses of the text.
        const qsizetype open = description.lastIndexOf('(');
        if (description.endsWith(')') && open >= 0) description = description.left(open).trimmed();
        filters << FilterDescription(description) + " (" + patterns + ")";
    }
    return filters.join(";;");
}

kyt::MsgResult CQtUIService::MessageBox(std::string_view text, std::string_view caption, kyt::MsgIcon icon,
                                        kyt::MsgButtons buttons)
{
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString qcaption = caption.empty()
                                 ? ApplicationName()
                                 : QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    return OnInterfaceThread([&] {
        QMessageBox box(DialogParent());
        box.setWindowTitle(qcaption);
        box.setText(qtext);
        switch (icon) {
        case kyt::MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case kyt::MsgIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case kyt::MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case kyt::MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case kyt::MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        }
        QMessageBox::StandardButtons set;
        switch (buttons) {
        case kyt::MsgButtons::Ok:
            set = QMessageBox::Ok;
            break;
        case kyt::MsgButtons::OkCancel:
            set = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case kyt::MsgButtons::YesNo:
            set = QMessageBox::Yes | QMessageBox::No;
            break;
        case kyt::MsgButtons::YesNoCancel:
            set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case kyt::MsgButtons::RetryCancel:
            set = QMessageBox::Retry | QMessageBox::Cancel;
            break;
        }
        box.setStandardButtons(set);
        switch (box.exec()) {
        case QMessageBox::Yes:
            return kyt::MsgResult::Yes;
        case QMessageBox::No:
            return kyt::MsgResult::No;
        case QMessageBox::Retry:
            return kyt::MsgResult::Retry;
        case QMessageBox::Cancel:
            return kyt::MsgResult::Cancel;
        case QMessageBox::Ok:
            return kyt::MsgResult::Ok;
        default:
            // Closed with Escape or the window's close button.
            return buttons == kyt::MsgButtons::Ok      ? kyt::MsgResult::Ok
                   : buttons == kyt::MsgButtons::YesNo ? kyt::MsgResult::No
                                                       : kyt::MsgResult::Cancel;
        }
    });
}

std::optional<std::string> CQtUIService::FileDialog(const kyt::FileDialogRequest& request)
{
    return OnInterfaceThread([&]() -> std::optional<std::string> {
        const QString fallback = QString::fromStdString(request.defaultExtension);
        CTypedFileDialog dialog(DialogParent(), fallback);
        dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(request.open && request.mustExist ? QFileDialog::ExistingFile
                                                             : QFileDialog::AnyFile);
        if (!request.initialFolder.empty())
            dialog.setDirectory(QString::fromStdString(request.initialFolder));
        if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
        if (!request.filter.empty()) dialog.setNameFilter(QtFilter(request.filter));
        // Without a default extension no typed name is ever extended.
        if (!fallback.isEmpty()) dialog.setDefaultSuffix(fallback);
        if (!request.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    });
}

void CQtUIService::SetProvider(std::string dialogName, Provider provider)
{
    m_providers[std::move(dialogName)] = std::move(provider);
}

bool CQtUIService::HasProvider(std::string_view dialogName) const
{
    return m_providers.find(dialogName) != m_providers.end();
}

kyt::MsgResult CQtUIService::DoModal(kyt::IModalDialog& dialog)
{
    if (const auto it = m_providers.find(dialog.DialogName()); it != m_providers.end() && it->second) {
        const Provider& provider = it->second;
        return OnInterfaceThread([&] { return provider(dialog, DialogParent()); });
    }
    auto* qtDialog = dynamic_cast<CQtModalDialog*>(&dialog);
    if (!qtDialog) return kyt::MsgResult::Cancel;
    return OnInterfaceThread([&] {
        return qtDialog->Dialog().exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
}
