#include "GUI/HowTo.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTextEdit>

#include "GUI/WindowStyle.h"

HowTo::HowTo() {
    setWindowTitle("How To");
    initComponents();
}

HowTo::HowTo(const QString& mode) : HowTo() {
    label->setText(headingFor(mode));
    content->setPlainText(textFor(mode));
}

QString HowTo::headingFor(const QString& mode) {
    if (mode == "encode") return "How To Encode";
    if (mode == "decode") return "How To Decode";
    return {};
}

QString HowTo::textFor(const QString& mode) {
    if (mode == "encode")
        return "1.Pilih berkas MP3 yang ingin disisipkan watermark\n"
               "2.Pilih berkas watermark yang diinginkan\n"
               "3.Pilih nilai alpha (kekuatan sinyal penampung) yang diinginkan\n"
               "4.Pilih besarnya delay (jarak) antara sinyal asli dan gema\n"
               "5.Tekan tombol Encode";
    if (mode == "decode")
        return "1.Pilih berkas MP3 yang telah disisipi watermark\n"
               "2.Pilih berkas MP3 asli\n"
               "3.Pilih berkas watermark asal\n"
               "4.Tekan tombol Decode";
    return {};
}

void HowTo::initComponents() {
    label = new QLabel(this);
    content = new QTextEdit(this);
    setAttribute(Qt::WA_DeleteOnClose);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    label->setAutoFillBackground(true);
    label->setPalette(white);
    label->setFont(sonavell::gui::pixelFont("Verdana", 18));
    label->setGeometry(0, 0, 400, 60);

    content->setReadOnly(true);
    content->setFont(sonavell::gui::pixelFont("Courier", 14));
    content->setLineWrapMode(QTextEdit::WidgetWidth);
    // Lines break between words; a text taller than the area scrolls, so every line can be reached.
    content->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content->setFrameStyle(QFrame::NoFrame);
    content->setStyleSheet("QTextEdit { border: 1px solid black; }");
    content->setGeometry(0, 62, 400, 130);

    setFixedSize(400, 192);
}

void HowTo::exitForm() { close(); }

void HowTo::closeEvent(QCloseEvent* event) { event->accept(); }

About::About() {
    setWindowTitle("About");
    initComponents();
}

void About::initComponents() {
    jLabel1 = new QLabel(this);
    jLabel2 = new QLabel(this);
    jLabel5 = new QLabel(this);
    jLabel6 = new QLabel(this);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    struct Item {
        QLabel* label;
        QString text;
        int pixels;
        int column, row, columnSpan;
        int extraWidth, extraHeight;
    } items[] = {
        {jLabel1, "Sonavell", 24, 3, 0, 3, 1, 0},
        {jLabel2, "Created By :", 14, 4, 2, 1, 0, 12},
        {jLabel5, "Sonavell developers", 14, 2, 6, 5, 2, 12},
        {jLabel6, QString("Versi ") + SONAVELL_VERSION, 14, 2, 7, 5, 2, 12},
    };
    for (const auto& it : items) {
        it.label->setText(it.text);
        it.label->setFont(sonavell::gui::pixelFont("Verdana", it.pixels, true));
        it.label->setAlignment(Qt::AlignCenter);
        it.label->setContentsMargins(3, 3, 3, 3);
        const QSize hint = it.label->sizeHint();
        it.label->setMinimumSize(hint.width() + it.extraWidth, hint.height() + it.extraHeight);
        grid->addWidget(it.label, it.row, it.column, 1, it.columnSpan, Qt::AlignCenter);
    }
    adjustSize();
}

void About::exitForm() { close(); }

void About::closeEvent(QCloseEvent* event) { event->accept(); }
