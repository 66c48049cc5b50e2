/*
 * Builds the text-only windows: the help for embedding or extracting, and the About box. The help
 * texts sit in one table keyed by a mode string; the constructor first creates empty controls,
 * then fills them from the row it finds, so an unknown mode leaves them all empty. Both windows
 * delete themselves when closed, and Escape takes the same way out as the close box through their
 * shared base.
 */
#include "GUI/HowTo.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextEdit>

#include "GUI/WindowStyle.h"

void InfoWindow::exitForm() { close(); }

void InfoWindow::closeEvent(QCloseEvent* event) { event->accept(); }

// Key events that a focused child ignores travel up to its parent in Qt, so Escape can also arrive
// here while one of the text areas has the focus.
void InfoWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        exitForm();
        return;
    }
    QWidget::keyPressEvent(event);
}

HowTo::HowTo() {
    setWindowTitle(tr("How To"));
    initComponents();
}

// Delegates to the default constructor first, because label, content and more are null until
// initComponents() has run.
HowTo::HowTo(const QString& mode) : HowTo() {
    label->setText(headingFor(mode));
    content->setPlainText(textFor(mode));
    more->setPlainText(moreFor(mode));
}

namespace {

// The help of each work window, by the mode HowTo is opened with.
struct HowToText {
    // A lookup key, compared as it stands and never translated.
    const char* mode;
    const char* heading;
    const char* steps;
    const char* more;  // after the steps: the Mode menu, robust mode and the companion WAVE file
};

// The literals are only marked for translation here; the static functions below translate them
// through tr() at each call. The context must stay "HowTo", the class name under which HowTo::tr()
// searches. Editing a text also changes its key, so existing translations of it no longer match.
const HowToText kTexts[] = {
    {"encode", QT_TRANSLATE_NOOP("HowTo", "How To Encode"),
     QT_TRANSLATE_NOOP("HowTo",
                       "1.Pilih berkas MP3 yang ingin disisipkan watermark\n"
                       "2.Pilih berkas watermark yang diinginkan\n"
                       "3.Pilih nilai alpha (kekuatan sinyal penampung) yang diinginkan\n"
                       "4.Pilih besarnya delay (jarak) antara sinyal asli dan gema\n"
                       "5.Tekan tombol Encode"),
     QT_TRANSLATE_NOOP(
         "HowTo",
         "Menu Mode (Alt+M), tiga cara menyimpan watermark:\n"
         "- Gema byte (bawaan): watermark disimpan di berkas WAVE pendamping (nama sama, akhiran .wav) "
         "yang ditulis di samping berkas MP3 hasil. Simpan kedua berkas itu bersama: ekstraksi "
         "membaca berkas WAVE itu, bersama berkas MP3 asli dan berkas watermark asal.\n"
         "- Tahan kompresi: watermark berada di dalam MP3 itu sendiri dan bertahan pada kompresi "
         "ulang, resampling, pemotongan dan downmix mono. Tiga tombol pilihan menjadi kekuatan "
         "(Halus, Normal, Padat), delay tidak dipakai, kapasitas berkas MP3 tampil di atas, dan hanya "
         "berkas MP3 yang disimpan. Ekstraksi membutuhkan berkas MP3 asli.\n"
         "- Tanpa berkas asli: watermark pendek (paling banyak 16 byte, misalnya sebuah ID) berada "
         "di dalam MP3 itu sendiri dan dibaca dari berkas bertanda saja, tanpa berkas MP3 asli. Dua "
         "tombol pilihan menjadi kekuatan (Halus, Normal), delay tidak dipakai, batas 16 byte tampil "
         "di atas, dan hanya berkas MP3 yang disimpan.\n"
         "Bitrate MP3: \"seperti sampul\" menjaga kelas bitrate berkas MP3 asal (mode tahan kompresi "
         "dan tanpa berkas asli); mode gema byte memakai bawaan LAME. Pilihan lain menulis bitrate "
         "tetap. Baris status menyebut bitrate yang ditulis.\n"
         "Batal menghentikan penyisipan atau penyimpanan; tidak ada berkas yang ditinggalkan.\n"
         "Tombol: F1 membuka bantuan ini, Esc menutupnya, Enter menekan tombol yang terpilih.")},
    {"decode", QT_TRANSLATE_NOOP("HowTo", "How To Decode"),
     QT_TRANSLATE_NOOP("HowTo",
                       "1.Pilih berkas MP3 yang telah disisipi watermark\n"
                       "2.Pilih berkas MP3 asli\n"
                       "3.Pilih berkas watermark asal\n"
                       "4.Tekan tombol Decode"),
     QT_TRANSLATE_NOOP(
         "HowTo",
         "Menu Mode (Alt+M), tiga cara membaca watermark:\n"
         "- Gema byte (bawaan): watermark dibaca dari berkas WAVE pendamping di samping berkas MP3 "
         "bertanda (nama sama, akhiran .wav); tanpa berkas itu ekstraksi tidak dapat dilakukan.\n"
         "- Tahan kompresi: berkas bertanda (MP3 atau salinan WAVE, boleh sudah dikompresi ulang) "
         "dibaca sendiri, berkas MP3 asli tetap diperlukan, dan berkas watermark asal tidak wajib: "
         "bila dipilih, hasilnya dibandingkan dengannya.\n"
         "- Tanpa berkas asli: hanya berkas bertanda yang diperlukan; berkas MP3 asli tidak dipakai, "
         "dan berkas watermark asal tidak wajib (bila dipilih, hasilnya dibandingkan dengannya).\n"
         "Tombol: F1 membuka bantuan ini, Esc menutupnya, Enter menekan tombol yang terpilih.")},
};

// The match is exact and case-sensitive: "encode" finds the first row, "Encode" none. The result
// points into the static table, so it stays valid and nobody has to free it; nullptr means an
// unknown mode, which the callers turn into an empty string.
const HowToText* textsFor(const QString& mode) {
    for (const HowToText& t : kTexts)
        if (mode == QLatin1String(t.mode)) return &t;
    return nullptr;
}

}  // namespace

QString HowTo::headingFor(const QString& mode) {
    const HowToText* t = textsFor(mode);
    return t ? tr(t->heading) : QString();
}

QString HowTo::textFor(const QString& mode) {
    const HowToText* t = textsFor(mode);
    return t ? tr(t->steps) : QString();
}

QString HowTo::moreFor(const QString& mode) {
    const HowToText* t = textsFor(mode);
    return t ? tr(t->more) : QString();
}

// Creates the controls, so it must run once and before any text is set. Everything is placed by
// fixed pixel bounds without a layout, so a change to one height has to be carried on to the
// positions below it and to the window size.
void HowTo::initComponents() {
    label = new QLabel(this);
    content = new QTextEdit(this);
    more = new QTextEdit(this);
    // Closing deletes the window, so it has to be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    // A child widget paints its palette's Window colour only when auto fill is on.
    label->setAutoFillBackground(true);
    label->setPalette(white);
    label->setFont(sonavell::gui::pixelFont("Verdana", 18));
    label->setGeometry(0, 0, 400, 60);

    content->setReadOnly(true);
    content->setFont(sonavell::gui::pixelFont("Courier", 14));
    content->setLineWrapMode(QTextEdit::WidgetWidth);
    // Lines break between words; a text taller than the area scrolls, so every line can be reached.
    content->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // With no horizontal bar, wrapping at the widget's width is what keeps long lines readable to
    // their end.
    content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The built-in frame goes, so that the style sheet's border is the only one drawn.
    content->setFrameStyle(QFrame::NoFrame);
    content->setStyleSheet("QTextEdit { border: 1px solid black; }");
    content->setGeometry(0, 62, 400, 130);

    // The further section, below the steps and in the same style, in a smaller font: it is longer.
    more->setReadOnly(true);
    more->setFont(sonavell::gui::pixelFont("Courier", 12));
    more->setLineWrapMode(QTextEdit::WidgetWidth);
    more->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    more->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    more->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    more->setFrameStyle(QFrame::NoFrame);
    more->setStyleSheet("QTextEdit { border: 1px solid black; }");
    more->setGeometry(0, 194, 400, 200);

    // The height follows from the bounds above: the steps end at 62 + 130 = 192, the further
    // section starts two pixels lower at 194 and ends at 194 + 200 = 394.
    setFixedSize(400, 394);
}

About::About() {
    setWindowTitle(tr("About"));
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

    // Each label is centred on grid column 4: column 3 with span 3 covers 3 to 5, and column 2
    // with span 5 covers 2 to 6. Rows without a label take no height, as the spacing is 0, so the
    // gaps between lines come from extraHeight.
    struct Item {
        QLabel* label;
        QString text;
        int pixels;
        int column, row, columnSpan;
        // Pixels added to the label's size hint to give its minimum size.
        int extraWidth, extraHeight;
    } items[] = {
        {jLabel1, "Sonavell", 24, 3, 0, 3, 1, 0},
        {jLabel2, tr("Created By :"), 14, 4, 2, 1, 0, 12},
        {jLabel5, "Sonavell developers", 14, 2, 6, 5, 2, 12},
        {jLabel6, tr("Versi ") + SONAVELL_VERSION, 14, 2, 7, 5, 2, 12},
    };
    for (const auto& it : items) {
        it.label->setText(it.text);
        it.label->setFont(sonavell::gui::pixelFont("Verdana", it.pixels, true));
        it.label->setAlignment(Qt::AlignCenter);
        it.label->setContentsMargins(3, 3, 3, 3);
        // Taken after text, font and margins are set, since each of them changes the hint.
        const QSize hint = it.label->sizeHint();
        it.label->setMinimumSize(hint.width() + it.extraWidth, hint.height() + it.extraHeight);
        grid->addWidget(it.label, it.row, it.column, 1, it.columnSpan, Qt::AlignCenter);
    }
    // Comes last, so that the window takes its size from the filled grid.
    adjustSize();
}
