#include "GUI/DecodeGUI.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "GUI/AppExit.h"
#include "GUI/Dialogs.h"
#include "watermark/EchoTask.h"
#include "watermark/Verdict.h"
#include "GUI/WindowStyle.h"
#include "GUI/HowTo.h"
#include "base/AtomicFile.h"
#include "Util/ManipulasiMP3.h"
#include "Util/PlaybackControl.h"

namespace {

using sonavell::MyFileFilter;
using sonavell::gui::lineBorder;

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

const std::vector<MyFileFilter>& watermarkFilters() {
    static const std::vector<MyFileFilter> f{{"txt", "Text Format"}, {"gif", "Icon Format"}};
    return f;
}

}  // namespace

QString DecodeGUI::verdictText(const sonavell::Verdict& v) {
    if (v.matches()) return "Watermark cocok dengan berkas watermark asal";
    QString s = QString("Watermark TIDAK cocok: %1 dari %2 bit berbeda").arg(v.differing).arg(v.total);
    if (v.close()) s += "; mirip: versi lain dari berkas itu?";
    if (v.chance()) s += "; setingkat kebetulan: bukan watermark ini";
    return s;
}

DecodeGUI::DecodeGUI(sonavell::AudioLineFactory lineFactory)
    : manipulasiMP3(std::make_unique<sonavell::ManipulasiMP3>()),
      playback(std::make_unique<sonavell::PlaybackControl>(std::move(lineFactory))) {
    setWindowTitle("Decode");
    handOff_ = new sonavell::gui::GuiHandOff(this);
    initComponents();
}

DecodeGUI::~DecodeGUI() {
    if (decodeThread) {
        decodeThread->wait();
        delete decodeThread.data();
    }
}

void DecodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    // The labels' fixed bounds were laid out for an 11-pixel control font; the platform's larger default
    // would cut "Nama File Watermark Asal :" short.
    content->setFont(sonavell::gui::pixelFont(QApplication::font().family(), 11));

    auto frame = [](QWidget* parent, const char* name) {
        auto* f = new QFrame(parent);
        f->setObjectName(name);
        lineBorder(f);
        return f;
    };
    auto label = [](QWidget* parent, const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(x, y, w, h);
        return l;
    };
    auto button = [this](QWidget* parent, const char* text, int x, int y, int w, int h,
                         void (DecodeGUI::*slot)()) {
        auto* b = new QPushButton(text, parent);
        b->setGeometry(x, y, w, h);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto nameField = [](QWidget* parent, int x, int y, int w, int h) {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(true);
        e->setGeometry(x, y, w, h);
        return e;
    };

    jPanel1 = frame(content, "jPanel1");
    jPanel1->setGeometry(0, 0, 500, 220);
    jLabel1 = label(jPanel1, "Nama File :", 10, 10, 80, 14);
    NamaFileMP3 = nameField(jPanel1, 80, 10, 260, 20);
    Browse = button(jPanel1, "Browse", 350, 10, 100, 23, &DecodeGUI::BrowseActionPerformed);
    Play = button(jPanel1, "Play", 80, 40, 70, 23, &DecodeGUI::PlayActionPerformed);
    Stop = button(jPanel1, "Stop", 170, 40, 70, 23, &DecodeGUI::StopActionPerformed);

    jPanel3 = frame(jPanel1, "jPanel3");
    jPanel3->setGeometry(10, 70, 480, 90);
    jLabel6 = label(jPanel3, "Berkas Asal", 10, 10, 80, 14);
    jLabel4 = label(jPanel3, "Nama File MP3 :", 10, 30, 130, 14);
    NamaFileMP3Asal = nameField(jPanel3, 170, 30, 180, 20);
    BrowseMP3 = button(jPanel3, "Browse", 360, 30, 90, 23, &DecodeGUI::BrowseMP3ActionPerformed);
    jLabel5 = label(jPanel3, "Nama File Watermark Asal :", 10, 60, 160, 14);
    NamaFileWM = nameField(jPanel3, 170, 60, 180, 20);
    BrowseWM = button(jPanel3, "Browse", 360, 60, 90, 23, &DecodeGUI::BrowseWMActionPerformed);

    Decode = button(jPanel1, "Decode", 20, 170, 80, 40, &DecodeGUI::DecodeActionPerformed);

    jPanel2 = frame(content, "jPanel2");
    jPanel2->setGeometry(0, 220, 500, 180);
    jLabel2 = label(jPanel2, "Watermark Hasil Ekstraksi", 30, 10, 160, 14);

    scroll = new QScrollArea(jPanel2);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(10, 30, 340, 140);
    WMPreview = new QPlainTextEdit();
    WMPreview->setObjectName("WMPreview");
    WMPreview->setReadOnly(true);
    lineBorder(WMPreview);
    scroll->setWidget(WMPreview);

    pancing = new QLabel(jPanel2);
    pancing->setObjectName("pancing");
    lineBorder(pancing);
    pancing->setGeometry(14, 34, 330, 130);

    // Hidden in the result panel until the first image result puts it in place.
    icon = new QLabel(jPanel2);
    icon->setAlignment(Qt::AlignCenter);
    icon->hide();

    Close = button(jPanel2, "Close", 360, 140, 130, 30, &DecodeGUI::CloseActionPerformed);

    Label = new QLabel(content);
    Label->setObjectName("Label");
    Label->setFont(sonavell::gui::pixelFont("Tahoma", 10));
    lineBorder(Label);
    Label->setGeometry(0, 400, 500, 30);
    Label->setWordWrap(true);  // the time and the verdict take two lines

    bar = new QProgressBar(content);
    bar->setObjectName("bar");
    bar->setTextVisible(false);
    bar->setStyleSheet(
        "QProgressBar#bar { border: 1px solid black; } "
        "QProgressBar#bar::chunk { background-color: #6a8fc8; }");
    bar->setGeometry(0, 400, 500, 30);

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
    setMenuBar(jMenuBar1);

    WMPreview->hide();
    scroll->hide();
    bar->hide();
    pancing->show();

    content->setFixedSize(500, 430);
    adjustSize();
    setFixedSize(sizeHint());
}

void DecodeGUI::chooseFile(const std::vector<MyFileFilter>& filters, QString& field, QLineEdit* nameField,
                           const QString& statusPrefix) {
    const auto choice =
        sonavell::gui::dialogs().chooseOpenFile(this, filters, static_cast<int>(filters.size()) - 1);
    // Kept even when cancelled: a later run uses whatever the chooser last reported.
    field = choice.selectedFile;
    if (!choice.approved || choice.selectedFile.isEmpty()) return;
    const auto path = toPath(choice.selectedFile);
    const bool accepted =
        std::any_of(filters.begin(), filters.end(), [&](const MyFileFilter& f) { return f.accept(path); });
    if (!accepted) return;

    nameField->setText(choice.displayName);
    QString dir = QDir::toNativeSeparators(choice.directory);
    if (!dir.endsWith(QDir::separator())) dir += QDir::separator();
    Label->setText(statusPrefix + dir + choice.displayName);
}

void DecodeGUI::BrowseActionPerformed() { chooseFile(mp3Filters(), fileMP3, NamaFileMP3, "Berkas MP3 : "); }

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
    if (NamaFileWM->text().isEmpty()) message += "\nAnda belum memilih berkas watermark asal";
    if (!message.isEmpty()) {
        sonavell::gui::dialogs().showMessage(nullptr, message, "Peringatan");
        return;
    }
    Decode->setEnabled(false);
    bar->show();
    bar->setRange(0, 0);
    decode();
}

void DecodeGUI::decode() {
    extracting_ = true;
    QThread* thread = createDecodeThread(Job{fileMP3, fileMP3Asal, fileWM});
    decodeThread = thread;
    thread->start();
}

QThread* DecodeGUI::createDecodeThread(Job job) {
    QThread* thread = QThread::create([this, job = std::move(job)] { runDecode(job); });
    thread->setObjectName("Encoding thread");
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued after every change the worker handed over, so the window is final by now.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (thread != decodeThread) return;
        extracting_ = false;
        if (disposeWhenDone_) deleteLater();
    });
    return thread;
}

// Runs on the worker. It reads no widget and changes none itself: each change is queued to the GUI thread,
// in the order the window shows them.
void DecodeGUI::runDecode(const Job& job) {
    post([this] { Label->hide(); });
    const std::int64_t start = nowMs();
    try {
        // A cancelled choice can leave a name in the window but no file behind it.
        const std::pair<const QString*, const char*> choices[] = {{&job.marked, "marked MP3"},
                                                                  {&job.original, "original MP3"},
                                                                  {&job.watermark, "original watermark"}};
        for (const auto& [file, what] : choices) {
            if (!file->isEmpty()) continue;
            const std::string why = std::string("no ") + what + " file is chosen";
            std::cerr << "Problem playing audio: " << why << std::endl;
            post([this, why = QString::fromStdString(why)] { failRun(why); });
            return;
        }
        auto outcome = sonavell::extractWatermark(*manipulasiMP3, toPath(job.marked), toPath(job.original),
                                                  toPath(job.watermark), &std::cout);
        if (!outcome) {
            std::cerr << "Problem playing audio: " << outcome.error() << std::endl;
            post([this, why = QString::fromStdString(outcome.error())] { failRun(why); });
            return;
        }
        auto result = std::make_shared<sonavell::ExtractOutcome>(std::move(*outcome));
        post([this, result, start] { finishRun(*result, start); });
    } catch (const std::exception& e) {
        std::cerr << "Problem playing audio: " << e.what() << std::endl;
        post([this, why = QString::fromLocal8Bit(e.what())] { failRun(why); });
    }
}

void DecodeGUI::finishRun(const sonavell::ExtractOutcome& outcome, std::int64_t startMs) {
    ext = outcome.ext;
    PanjangWM = outcome.bits;
    setWM(outcome.bytes);
    const std::int64_t elapsed = nowMs() - startMs;
    restoreIdle();
    // A result that differs from the watermark file is still shown, with the verdict beside it.
    Label->setText("Waktu Pemrosesan Sinyal = " + QString::number(elapsed) + " milidetik. " +
                   verdictText(outcome.verdict));
}

void DecodeGUI::failRun(const QString& description) {
    restoreIdle();
    // A window the user has already left gets no dialog.
    if (!disposeWhenDone_)
        sonavell::gui::dialogs().showMessage(this, "Ekstraksi watermark gagal: " + description, "Peringatan");
}

void DecodeGUI::restoreIdle() {
    bar->setRange(0, 1);
    bar->hide();
    Label->show();
    Decode->setEnabled(true);
}

void DecodeGUI::setWM(const std::vector<uint8_t>& bytes) {
    if (ext == "txt") {
        pancing->hide();
        WMPreview->show();
        scroll->show();
        // Over an earlier image result, in the same place.
        scroll->raise();
        // Byte v is character U+00v, the mapping the text watermark was read with.
        WMPreview->setPlainText(QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size())));
        return;
    }

    ++wm;
    icon->hide();
    pancing->hide();
    icon->clear();
    icon->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered etched border
    icon->setParent(jPanel2);
    icon->setGeometry(10, 30, 340, 140);
    WMPreview->hide();
    scroll->hide();

    const QString name = "watermark" + QString::number(wm) + ".gif";
    const QString path = QDir::current().absoluteFilePath(name);
    if (auto written = sonavell::writeFileAtomically(toPath(path), bytes); !written) {
        std::cout << written.error() << std::endl;
        return;
    }
    if (!QFileInfo::exists(path)) {
        std::cout << path.toStdString() << ": the written image is gone" << std::endl;
        return;
    }
    auto* movie = new QMovie(path, QByteArray(), icon);
    icon->setMovie(movie);
    movie->start();
    icon->raise();
    icon->show();
}

void DecodeGUI::PlayActionPerformed() {
    if (fileMP3.isEmpty() || !(statusPlay.isEmpty() || statusPlay == "Stop")) return;
    try {
        statusPlay = "Play";
        Play->setEnabled(false);
        Stop->setEnabled(true);
        Label->setText("Playing..");
        play(fileMP3);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
}

void DecodeGUI::StopActionPerformed() {
    if (playback->hasPlayer()) {
        playback->stop();
        statusPlay = "Stop";
        Label->setText("Stop..");
    }
    Stop->setEnabled(false);
    Play->setEnabled(true);
}

void DecodeGUI::play(const QString& file) {
    stopPlayer();
    if (!file.isEmpty()) playback->play(toPath(file));
}

void DecodeGUI::stopPlayer() { playback->stopPlayer(); }

void DecodeGUI::CloseActionPerformed() {
    if (m) m->setVisible(true);
    // Dispose without going through the close box, which ends the program. A running worker still
    // delivers its result (an image is still written), so the window goes only when it has ended.
    hide();
    if (extracting_)
        disposeWhenDone_ = true;
    else
        deleteLater();
}

void DecodeGUI::HowToActionPerformed() { (new ::HowTo("decode"))->show(); }

void DecodeGUI::AboutActionPerformed() { (new ::About())->show(); }

void DecodeGUI::closeEvent(QCloseEvent* event) {
    event->accept();
    sonavell::gui::exitProcess(0);
}
