#include "GUI/DecodeGUI.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "GUI/Dialogs.h"
#include "GUI/ShownText.h"
#include "GUI/StdConsole.h"
#include "GUI/Widgets.h"
#include "GUI/WindowStyle.h"
#include "GUI/WorkerJob.h"
#include "Util/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "watermark/EchoTask.h"
#include "watermark/Verdict.h"
#include "watermark/WatermarkPayload.h"
#include "watermark/robust/RobustTask.h"

namespace {

using sonavell::MyFileFilter;
namespace gui = sonavell::gui;

// What the worker hands back after a successful extraction: the byte-echo mode's outcome, or the robust
// mode's payload (its type in `ext`) and the verdict when a watermark file was given.
struct DecodeResult {
    std::shared_ptr<const sonavell::ExtractOutcome> outcome;
    std::int64_t startMs = 0;
    std::string ext;
    std::vector<uint8_t> bytes;
    std::optional<sonavell::Verdict> verdict;
    QString robustNote;
};

std::filesystem::path toPath(const QString& s) {
    return std::filesystem::path(QFile::encodeName(s).toStdString());
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const std::vector<MyFileFilter>& mp3Filters() {
    static const std::vector<MyFileFilter> f{{"mp3", "MP3 Format"}};
    return f;
}

// The robust mode reads the marked file itself, whether MP3 or a WAVE copy.
const std::vector<MyFileFilter>& markedFilters() {
    static const std::vector<MyFileFilter> f{{std::vector<std::string>{"mp3", "wav"}, "MP3 / WAVE Format"}};
    return f;
}

// Gentle and normal differ only in the echo's amplitude, which a codec lowers: one class when found.
QString strengthLabel(sonavell::RobustFoundStrength s) {
    return s == sonavell::RobustFoundStrength::Dense ? "Padat" : "Halus/Normal";
}

const std::vector<MyFileFilter>& watermarkFilters() {
    static const std::vector<MyFileFilter> f{{"txt", "Text Format"}, {"gif", "Icon Format"}};
    return f;
}

}  // namespace

Q_DECLARE_METATYPE(DecodeResult)

QString DecodeGUI::verdictText(const sonavell::Verdict& v) {
    if (v.matches()) return "Watermark cocok dengan berkas watermark asal";
    QString s = QString("Watermark TIDAK cocok: %1 dari %2 bit berbeda").arg(v.differing).arg(v.total);
    if (v.close()) s += "; mirip: versi lain dari berkas itu?";
    if (v.chance()) s += "; setingkat kebetulan: bukan watermark ini";
    return s;
}

QString DecodeGUI::notFoundText(const sonavell::RobustDiagnostics& d) {
    QString s =
        QString(
            "Tidak ada watermark ditemukan.\nTerpetakan %5 dtk dari %6 dtk, kecepatan %7, %8 potongan; "
            "geser penjajaran %1 sampel, penguatan kanal %2, kecocokan "
            "dengan berkas asal %3%, kekuatan gema %4 (sekitar 1 berarti tanpa gema): ")
            .arg(d.lag)
            .arg(d.gain, 0, 'f', 2)
            .arg(100.0 * d.fit, 0, 'f', 0)
            .arg(d.strength, 0, 'f', 2)
            .arg(d.mappedSeconds, 0, 'f', 1)
            .arg(d.suspectSeconds, 0, 'f', 1)
            .arg(d.speed, 0, 'f', 3)
            .arg(d.cuts);
    if (d.finding() != sonavell::RobustFinding::WrongOriginal && d.littleMaps())
        return s +
               "audio dari berkas asal ini menurut kerasnya suara, tetapi tidak sampel demi sampel (tempo "
               "atau nada diubah?), tanpa tanda yang terbaca.";
    switch (d.finding()) {
        case sonavell::RobustFinding::WrongOriginal:
            return s + "berkas bertanda tidak cocok dengan berkas asal ini.";
        case sonavell::RobustFinding::Unmarked:
            return s +
                   "audio dari berkas asal ini, tanpa tanda yang terbaca (tidak ada gema tahan kompresi, "
                   "berkas tampaknya tidak bertanda).";
        case sonavell::RobustFinding::Degraded:
            break;
    }
    return s +
           "audio dari berkas asal ini, tanpa tanda yang terbaca (ada gema, tetapi terlalu rusak untuk "
           "dibaca).";
}

DecodeGUI::DecodeGUI(sonavell::AudioLineFactory lineFactory)
    : WorkWindow("Decode", "decode", std::move(lineFactory)),
      manipulasiMP3(std::make_unique<sonavell::ManipulasiMP3>(&gui::stdConsole())) {
    initComponents();
    connect(job(), &gui::WorkerJob::result, this, &DecodeGUI::finishRun);
    connect(job(), &gui::WorkerJob::failed, this, &DecodeGUI::failRun);
}

// The job (a child) waits for its worker, which uses manipulasiMP3: it must go first.
DecodeGUI::~DecodeGUI() { delete job(); }

void DecodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    // The labels' fixed bounds were laid out for an 11-pixel control font; the platform's larger default
    // would cut "Nama File Watermark Asal :" short.
    content->setFont(gui::pixelFont(QApplication::font().family(), 11));

    auto frame = [](QWidget* parent, const char* name) {
        auto* f = new QFrame(parent);
        f->setObjectName(name);
        gui::lineBorder(f);
        return f;
    };
    auto label = [](QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
        return l;
    };
    auto button = [this](QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                         void (DecodeGUI::*slot)()) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto nameField = [](QWidget* parent, const char* name, int x, int y, int w, int h) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setGeometry(x, y, w, h);
        return e;
    };

    jPanel1 = frame(content, "jPanel1");
    jPanel1->setGeometry(0, 0, 500, 220);
    jLabel1 = label(jPanel1, "jLabel1", "Nama File :", 10, 10, 80, 14);
    NamaFileMP3 = nameField(jPanel1, "NamaFileMP3", 80, 10, 260, 20);
    Browse = button(jPanel1, "Browse", "Browse", 350, 10, 100, 23, &DecodeGUI::BrowseActionPerformed);

    jPanel3 = frame(jPanel1, "jPanel3");
    jPanel3->setGeometry(10, 70, 480, 90);
    jLabel6 = label(jPanel3, "jLabel6", "Berkas Asal", 10, 10, 80, 14);
    jLabel4 = label(jPanel3, "jLabel4", "Nama File MP3 :", 10, 30, 130, 14);
    NamaFileMP3Asal = nameField(jPanel3, "NamaFileMP3Asal", 170, 30, 180, 20);
    BrowseMP3 = button(jPanel3, "BrowseMP3", "Browse", 360, 30, 90, 23, &DecodeGUI::BrowseMP3ActionPerformed);
    jLabel5 = label(jPanel3, "jLabel5", "Nama File Watermark Asal :", 10, 60, 160, 14);
    NamaFileWM = nameField(jPanel3, "NamaFileWM", 170, 60, 180, 20);
    BrowseWM = button(jPanel3, "BrowseWM", "Browse", 360, 60, 90, 23, &DecodeGUI::BrowseWMActionPerformed);

    Decode = button(jPanel1, "Decode", "Decode", 20, 170, 80, 40, &DecodeGUI::DecodeActionPerformed);

    jPanel2 = frame(content, "jPanel2");
    jPanel2->setGeometry(0, 220, 500, 180);
    jLabel2 = label(jPanel2, "jLabel2", "Watermark Hasil Ekstraksi", 30, 10, 160, 14);

    scroll = new QScrollArea(jPanel2);
    scroll->setObjectName("scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(10, 30, 340, 140);
    WMPreview = new QPlainTextEdit();
    WMPreview->setObjectName("WMPreview");
    WMPreview->setReadOnly(true);
    gui::lineBorder(WMPreview);
    scroll->setWidget(WMPreview);

    pancing = new QLabel(jPanel2);
    pancing->setObjectName("pancing");
    gui::lineBorder(pancing);
    pancing->setGeometry(14, 34, 330, 130);

    // Hidden in the result panel until the first image result puts it in place.
    icon = new QLabel(jPanel2);
    icon->setObjectName("icon");
    icon->setAlignment(Qt::AlignCenter);
    icon->hide();

    Close = button(jPanel2, "Close", "Close", 360, 140, 130, 30, &DecodeGUI::CloseActionPerformed);
    buildShared(content, jPanel1, {80, 40, 70, 23}, {170, 40, 70, 23}, {0, 400, 500, 30});

    jMenuBar1 = new QMenuBar(this);
    File = jMenuBar1->addMenu("File");
    Open = File->addAction("Open MP3", this, &DecodeGUI::BrowseActionPerformed);
    OpenMP3 = File->addAction("Open MP3 Original", this, &DecodeGUI::BrowseMP3ActionPerformed);
    OpenWM = File->addAction("Open Watermark", this, &DecodeGUI::BrowseWMActionPerformed);
    jSeparator1 = File->addSeparator();
    Exit = File->addAction("Exit", this, &DecodeGUI::ExitActionPerformed);
    Help = jMenuBar1->addMenu("Help");
    About = Help->addAction("About", this, &DecodeGUI::AboutActionPerformed);
    HowTo = Help->addAction("How To", this, &DecodeGUI::HowToActionPerformed);
    buildModeMenu(jMenuBar1, Help);
    setMenuBar(jMenuBar1);
    echoTexts_[0] = jLabel5->text();

    WMPreview->hide();
    scroll->hide();
    pancing->show();

    content->setFixedSize(500, 430);
    adjustSize();
    setFixedSize(sizeHint());
}

bool DecodeGUI::acceptedBy(const std::vector<MyFileFilter>& filters, const QString& file) {
    const auto path = toPath(file);
    return std::any_of(filters.begin(), filters.end(), [&](const MyFileFilter& f) { return f.accept(path); });
}

void DecodeGUI::chooseFile(const std::vector<MyFileFilter>& filters, QString& field, QLineEdit* nameField,
                           const QString& statusPrefix) {
    const auto choice = gui::dialogs().chooseOpenFile(this, filters, static_cast<int>(filters.size()) - 1);
    // Kept even when cancelled: a later run uses whatever the chooser last reported.
    field = choice.selectedFile;
    if (!choice.approved || choice.selectedFile.isEmpty()) return;
    if (!acceptedBy(filters, choice.selectedFile)) return;

    nameField->setText(choice.displayName);
    // The file actually chosen, also when a whole path was typed into the chooser.
    setStatus(statusPrefix + QDir::toNativeSeparators(choice.selectedFile));
}

void DecodeGUI::BrowseActionPerformed() {
    if (robustShown_)
        chooseFile(markedFilters(), fileMP3, NamaFileMP3, "Berkas bertanda : ");
    else
        chooseFile(mp3Filters(), fileMP3, NamaFileMP3, "Berkas MP3 : ");
}

void DecodeGUI::BrowseMP3ActionPerformed() {
    chooseFile(mp3Filters(), fileMP3Asal, NamaFileMP3Asal, "Berkas MP3 Asal: ");
}

void DecodeGUI::BrowseWMActionPerformed() {
    chooseFile(watermarkFilters(), fileWM, NamaFileWM, "Berkas WM : ");
}

void DecodeGUI::DecodeActionPerformed() {
    QString message;
    if (NamaFileMP3->text().isEmpty()) message += "Anda belum memilih berkas MP3";
    if (NamaFileMP3Asal->text().isEmpty()) message += "\nAnda belum memilih berkas MP3 asal";
    // The robust payload describes itself: the watermark file only adds the verdict.
    if (!robustShown_ && NamaFileWM->text().isEmpty())
        message += "\nAnda belum memilih berkas watermark asal";
    if (!message.isEmpty()) {
        gui::dialogs().showMessage(nullptr, message, "Peringatan");
        return;
    }
    Decode->setEnabled(false);
    // The mode stays until the run has ended: its result is worded for it.
    Mode->setEnabled(false);
    showBusy(true);
    decode();
}

bool DecodeGUI::isExtracting() const { return job()->isRunning(); }

void DecodeGUI::decode() {
    job()->start([this, run = Job{fileMP3, fileMP3Asal, fileWM, robustShown_}] {
        run.robust ? runDecodeRobust(run) : runDecode(run);
    });
}

// Runs on the worker. It reads no widget and changes none: what it finds goes to the window as reports.
void DecodeGUI::runDecode(const Job& run) {
    const std::int64_t start = nowMs();
    const auto failWith = [this](const std::string& why) {
        gui::stdConsole().errorLine("Problem playing audio: " + why);
        job()->reportFailure(QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size())));
    };
    try {
        // A cancelled choice can leave a name in the window but no file behind it.
        const std::pair<const QString*, const char*> choices[] = {{&run.marked, "marked MP3"},
                                                                  {&run.original, "original MP3"},
                                                                  {&run.watermark, "original watermark"}};
        for (const auto& [file, what] : choices) {
            if (file->isEmpty()) return failWith(std::string("no ") + what + " file is chosen");
        }
        // The watermark lives only in the WAVE file saved beside the marked MP3: say so when it is missing.
        const auto companion = sonavell::companionOf(toPath(run.marked));
        std::error_code ec;
        if (!std::filesystem::exists(companion, ec)) {
            gui::stdConsole().errorLine("Problem playing audio: " + companion.string() + ": no such file");
            job()->reportFailure(
                "berkas WAVE " +
                QDir::toNativeSeparators(QFile::decodeName(QByteArray::fromStdString(companion.string()))) +
                " tidak ada. Ekstraksi membaca berkas WAVE yang ditulis di samping berkas MP3 bertanda saat "
                "berkas itu disimpan (nama yang sama, akhiran .wav); berkas MP3 itu sendiri tidak membawa "
                "watermark. Letakkan berkas WAVE itu di samping berkas MP3 bertanda.");
            return;
        }
        // "Mark = " is the detector's last line: held, then put on the console where it was printed.
        std::ostringstream mark;
        auto outcome = sonavell::extractWatermark(*manipulasiMP3, toPath(run.marked), toPath(run.original),
                                                  toPath(run.watermark), &mark);
        std::istringstream markLines(mark.str());
        for (std::string line; std::getline(markLines, line);) gui::stdConsole().line(line);
        if (!outcome) {
            sonavell::printFailure(gui::stdConsole(), outcome.failure());
            return failWith(outcome.error());
        }
        DecodeResult result;
        result.outcome = std::make_shared<const sonavell::ExtractOutcome>(std::move(*outcome));
        result.startMs = start;
        job()->reportResult(QVariant::fromValue(result));
    } catch (const std::exception& e) {
        failWith(e.what());
    }
}

// Runs on the worker, like runDecode: the robust detector reads the marked file itself (MP3 or WAVE).
void DecodeGUI::runDecodeRobust(const Job& run) {
    const std::int64_t start = nowMs();
    const auto failWith = [this](const std::string& why) {
        gui::stdConsole().errorLine("Problem playing audio: " + why);
        job()->reportFailure(QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size())));
    };
    if (run.marked.isEmpty()) return failWith("no marked file is chosen");
    if (run.original.isEmpty()) return failWith("no original MP3 file is chosen");
    // Read before the long search, so a wrong watermark file fails at once.
    std::optional<sonavell::RobustPayload> expected;
    if (!run.watermark.isEmpty()) {
        auto w = sonavell::robustPayloadFromFile(toPath(run.watermark));
        if (!w) return failWith(w.error());
        expected = std::move(*w);
    }
    auto search = sonavell::robustSearchFile(toPath(run.marked), toPath(run.original));
    if (!search) return failWith(search.error());
    if (!search->found) {
        gui::stdConsole().errorLine("no watermark found: " + search->diagnostics.line());
        job()->report([this, text = notFoundText(search->diagnostics)] { showNotFound(text); });
        return;
    }
    const sonavell::RobustDetection& found = *search->found;
    DecodeResult result;
    result.startMs = start;
    result.ext = found.payload.type == sonavell::RobustPayloadType::Text ? "txt" : "gif";
    result.bytes = found.payload.bytes;
    if (expected) result.verdict = sonavell::compareWithOriginal(found.payload.bytes, expected->bytes);
    const sonavell::RobustDiagnostics& d = found.diagnostics;
    result.robustNote = "tahan kompresi, kekuatan " + strengthLabel(found.strength) +
                        QString(", terpetakan %1 dtk dari %2 dtk, kecepatan %3, %4 potongan")
                            .arg(d.mappedSeconds, 0, 'f', 1)
                            .arg(d.suspectSeconds, 0, 'f', 1)
                            .arg(d.speed, 0, 'f', 3)
                            .arg(d.cuts);
    job()->reportResult(QVariant::fromValue(result));
}

void DecodeGUI::showNotFound(const QString& text) {
    clearResult();
    restoreIdle();
    setStatus("Tidak ada watermark ditemukan");
    if (!isLeft()) gui::dialogs().showMessage(this, text, "Peringatan");
}

void DecodeGUI::finishRun(const QVariant& value) {
    const auto result = value.value<DecodeResult>();
    const bool robust = !result.outcome;
    ext = robust ? result.ext : result.outcome->ext;
    const std::vector<uint8_t>& bytes = robust ? result.bytes : result.outcome->bytes;
    PanjangWM = robust ? 8 * static_cast<std::int64_t>(bytes.size()) : result.outcome->bits;
    imageFile_.clear();
    setWM(bytes);
    const std::int64_t elapsed = nowMs() - result.startMs;
    restoreIdle();
    // A result that differs from the watermark file is still shown, with the verdict beside it.
    QString status = "Waktu Pemrosesan Sinyal = " + QString::number(elapsed) + " milidetik. ";
    if (!robust)
        status += verdictText(result.outcome->verdict);
    else if (result.verdict)
        status += verdictText(*result.verdict) + " (" + result.robustNote + ")";
    else
        status += "Watermark ditemukan (" + result.robustNote + ")";
    if (!imageFile_.isEmpty())
        status += "; gambar watermark ditulis ke " + QDir::toNativeSeparators(imageFile_);
    setStatus(status);
}

void DecodeGUI::failRun(const QString& description) {
    // The old result would read as this run's.
    clearResult();
    restoreIdle();
    // Nor may the old time and verdict stay on the status line.
    setStatus("Ekstraksi watermark gagal");
    // A window the user has already left gets no dialog.
    if (!isLeft())
        gui::dialogs().showMessage(this, "Ekstraksi watermark gagal: " + description, "Peringatan");
}

void DecodeGUI::clearResult() {
    WMPreview->clear();
    WMPreview->hide();
    scroll->hide();
    if (QMovie* old = icon->movie()) {
        icon->clear();
        delete old;
    }
    icon->hide();
    pancing->show();
}

void DecodeGUI::restoreIdle() {
    showBusy(false);
    Decode->setEnabled(true);
    Mode->setEnabled(true);
}

void DecodeGUI::applyMode() {
    const bool robust = isRobust();
    if (robust == robustShown_) return;
    robustShown_ = robust;
    jLabel5->setText(robust ? "Watermark Asal (opsional) :" : echoTexts_[0]);
    // A WAVE copy chosen for the robust reading is no marked MP3: byte-echo decoding would take it for a
    // companion file.
    if (!robust && !fileMP3.isEmpty() && !acceptedBy(mp3Filters(), fileMP3)) {
        fileMP3.clear();
        NamaFileMP3->clear();
    }
}

void DecodeGUI::setWM(const std::vector<uint8_t>& bytes) {
    if (ext == "txt") {
        pancing->hide();
        WMPreview->show();
        scroll->show();
        // Over an earlier image result, in the same place.
        scroll->raise();
        WMPreview->setPlainText(
            gui::shownText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        return;
    }

    ++wm;
    icon->hide();
    pancing->hide();
    if (QMovie* old = icon->movie()) {
        icon->clear();
        delete old;
    }
    icon->clear();
    icon->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered etched border
    icon->setParent(jPanel2);
    icon->setGeometry(10, 30, 340, 140);
    WMPreview->hide();
    scroll->hide();

    const QString name = "watermark" + QString::number(wm) + ".gif";
    const QString path = QDir::current().absoluteFilePath(name);
    if (auto written = sonavell::writeFileAtomically(toPath(path), bytes); !written) {
        gui::stdConsole().line(written.error());
        return;
    }
    imageFile_ = path;
    if (!QFileInfo::exists(path)) {
        gui::stdConsole().line(path.toStdString() + ": the written image is gone");
        return;
    }
    auto* movie = new QMovie(path, QByteArray(), icon);
    icon->setMovie(movie);
    movie->start();
    icon->raise();
    icon->show();
}
