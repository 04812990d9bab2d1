#include "quelmardialogs.h"

#include <algorithm>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "quelmarserver.h"

namespace quelmar {
namespace {

// The dialog font's average character box at 96 dpi, in pixels.
constexpr int kBaseWidth = 6;
constexpr int kBaseHeight = 13;

constexpr const char* kAboutCaption = "Acerca de Quelmar Control";
constexpr const char* kAboutFirstLine = "Quelmar Control, versión 1.0";
constexpr const char* kAboutSecondLine = "Tabla periódica de los elementos";
constexpr const char* kOk = "Aceptar";
constexpr const char* kPageText =
    "TODO: coloque los controles para trabajar con las propiedades de Quelmar Control en este cuadro de diálogo.";

} // namespace

QRect DialogUnits(int x, int y, int width, int height)
{
    auto across = [](int du) { return (du * kBaseWidth + 2) / 4; };
    auto down = [](int du) { return (du * kBaseHeight + 4) / 8; };
    return {across(x), down(y), across(width), down(height)};
}

QImage ModuleIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Two tall columns, a low middle block and the two rows below, as the table is laid out.
    const double cell = size / 8.0;
    struct Block
    {
        int column, row, columns, rows;
        QColor colour;
    };
    const Block blocks[] = {
        {0, 0, 1, 5, Qt::red}, {1, 1, 1, 4, Qt::yellow}, {2, 3, 4, 2, Qt::green},
        {6, 1, 1, 4, Qt::cyan}, {7, 0, 1, 5, Qt::blue},  {2, 6, 5, 2, Qt::magenta},
    };
    p.setPen(QPen(Qt::black, 0));
    for (const Block& b : blocks)
        for (int r = 0; r < b.rows; ++r)
            for (int c = 0; c < b.columns; ++c) {
                const QRectF box((b.column + c) * cell, (b.row + r) * cell, cell - 1, cell - 1);
                p.fillRect(box, b.colour);
                p.drawRect(box);
            }
    return image;
}

} // namespace quelmar

using namespace quelmar;

CQuelmarAboutDlg::CQuelmarAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("QuelmarAboutBox");
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    // A modal frame with a caption and the system menu, no resizing.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(DialogUnits(0, 0, 260, 55).size());

    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    icon->setPixmap(QPixmap::fromImage(quelmar::ModuleIcon(32)));
    icon->setGeometry(QRect(DialogUnits(10, 10, 0, 0).topLeft(), QSize(32, 32)));

    auto* first = new QLabel(QString::fromUtf8(kAboutFirstLine), this);
    first->setObjectName("line1");
    first->setGeometry(DialogUnits(40, 10, 170, 8));
    auto* second = new QLabel(QString::fromUtf8(kAboutSecondLine), this);
    second->setObjectName("line2");
    second->setGeometry(DialogUnits(40, 25, 170, 8));

    auto* ok = new QPushButton(QString::fromUtf8(kOk), this);
    ok->setObjectName("ok");
    ok->setGeometry(DialogUnits(221, 7, 32, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CQuelmarPropPage::CQuelmarPropPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("QuelmarPropPage");
    // The page's caption is its registered name.
    setWindowTitle(QString::fromUtf8(quelmar::kPageName.data(), static_cast<qsizetype>(quelmar::kPageName.size())));
    setFixedSize(DialogUnits(0, 0, 250, 62).size());
    auto* text = new QLabel(QString::fromUtf8(kPageText), this);
    text->setObjectName("text");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The template's box holds two lines of its font; a larger screen font
    // gets the height it needs rather than losing the last line.
    QRect box = DialogUnits(7, 25, 229, 16);
    box.setHeight(std::max(box.height(), text->heightForWidth(box.width())));
    text->setGeometry(box);
    setFixedSize(width(), std::max(height(), box.bottom() + box.top() - DialogUnits(0, 25, 0, 0).top() + 8));
}
