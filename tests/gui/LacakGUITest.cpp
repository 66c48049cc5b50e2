// The leak-tracing window as a promo manager uses it: copies marked per recipient (again: skipped; Batal:
// the rest made on the next run), the catalogue kept and remembered, found files named with their original
// and recipient, and the report saved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GUI/LacakGUI.h"
#include "GUI/LacakIdentifikasi.h"
#include "GUI/LacakKatalog.h"
#include "GUI/LacakTandai.h"
#include "GUI/Main.h"
#include "catalogue/LeakReport.h"
#include "gui/FakeDialogs.h"
#include "gui/GuiWait.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using sonavell::test::FakeDialogs;
using sonavell::test::waitInGui;
using namespace sonavell;
using namespace sonavell::gui;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Reads in binary so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, so a report that was never written shows up as a failed text check in the caller.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Settings of this test alone, not the user's.
void isolateSettings(const test::TempDir& dir) {
    // The path has to be set before a QSettings object is made, as existing objects do not follow
    // a later change. Call this before building a window, because LacakGUI takes up the remembered
    // catalogue when it is constructed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, q(dir / "settings"));
    QSettings(QStringLiteral("Sonavell"), QStringLiteral("Sonavell")).clear();
}

// A cell that was never filled has no item, and gives an empty string here so that list positions
// still match row numbers.
QStringList column(QTableWidget* t, int c) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, c) ? t->item(r, c)->text() : QString());
    return out;
}

// Counts on the click adding its row at the end, with an item already in column 0, before
// mouseClick returns.
void addRecipient(LacakTandai* t, const QString& text) {
    QTest::mouseClick(t->tambahPenerima, Qt::LeftButton);
    t->penerima->item(t->penerima->rowCount() - 1, 0)->setText(text);
}

// One long scenario in which the stages feed each other: the marked copies supply the found file,
// the catalogue supplies the names for identification, and the identified row supplies the report.
// A stage cannot be moved or run alone without the ones before it.
TEST(LacakWindow, MarkCatalogueIdentifyAndReport) {
    test::TempDir dir;
    isolateSettings(dir);
    FakeDialogs fake;
    fs::create_directories(dir / "asli");
    test::writeMp3(dir / "asli/one.mp3", test::musicPcm(44100, 2, 16.0, 31), 44100, 2);
    test::writeMp3(dir / "asli/two.mp3", test::musicPcm(44100, 2, 16.0, 32), 44100, 2);

    LacakGUI w;
    w.show();
    LacakTandai* t = w.tandai;

    // Nothing chosen yet: told, nothing marked.
    QTest::mouseClick(t->Tandai, Qt::LeftButton);
    // ASSERT and not EXPECT, because back() on an empty vector is undefined.
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages.back().text, "Pilih dulu sampul (berkas MP3 asli).");
    EXPECT_EQ(fake.messages.back().title, "Peringatan");

    // The answer has to be queued before the click, as the chooser is called while the click is
    // handled; with an empty queue the window would see a cancel.
    fake.filesAnswers.push_back({q(dir / "asli/one.mp3"), q(dir / "asli/two.mp3")});
    QTest::mouseClick(t->pilihSampul, Qt::LeftButton);
    EXPECT_EQ(t->sampul->count(), 2);
    addRecipient(t, "Alice");
    addRecipient(t, "Bob <b@x.id>");
    addRecipient(t, "   ");  // a blank row is no recipient
    fake.folderAnswers.push_back(q(dir / "hasil"));
    QTest::mouseClick(t->pilihFolder, Qt::LeftButton);
    EXPECT_EQ(t->folder->text(), q(dir / "hasil"));

    // Batal at once: the copies under way end whole, the rest are left for the next run.
    QTest::mouseClick(t->Tandai, Qt::LeftButton);
    // Checked with no wait after the click: the run must count as busy, and its button be
    // disabled, by the time the click returns, so a second run cannot be started on top of it.
    EXPECT_TRUE(t->isBusy());
    EXPECT_FALSE(t->Tandai->isEnabled());
    QTest::mouseClick(t->Batal, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !t->isBusy(); }));
    EXPECT_TRUE(t->status->text().startsWith("Dibatalkan.")) << t->status->text().toStdString();
    // Two originals times two recipients make 4 rows, even though not all the copies need have
    // been made; the blank recipient adds none.
    ASSERT_EQ(t->salinan->rowCount(), 4);
    EXPECT_EQ(column(t->salinan, LacakTandai::CHasil),
              (QStringList{"one-Alice.mp3", "one-Bob_b_x_id.mp3", "two-Alice.mp3", "two-Bob_b_x_id.mp3"}));
    for (int r = 0; r < 4; ++r) {
        const QString result = t->salinan->item(r, LacakTandai::CKeterangan)->text();
        const fs::path out = dir / "hasil" / t->salinan->item(r, LacakTandai::CHasil)->text().toStdString();
        // How many copies were finished before the cancel depends on timing, so either result is
        // accepted for a row. What is fixed is that the file exists exactly when its row says
        // "selesai", so a cancelled copy leaves no file under its final name.
        EXPECT_TRUE(result.startsWith("selesai") || result == "belum dimulai (dibatalkan)")
            << result.toStdString();
        EXPECT_EQ(fs::exists(out), result.startsWith("selesai")) << out;
    }

    // Again: what was made is skipped, the rest is made.
    QTest::mouseClick(t->Tandai, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !t->isBusy(); }));
    for (int r = 0; r < 4; ++r) {
        const QString result = t->salinan->item(r, LacakTandai::CKeterangan)->text();
        // Both results are possible again, because the split between made and skipped depends on
        // where the cancel fell.
        EXPECT_TRUE(result.startsWith("selesai") || result == "sudah lengkap, dilewati")
            << result.toStdString();
    }
    // By the third run all four copies exist, so timing no longer matters and the texts and counts
    // can be compared exactly.
    QTest::mouseClick(t->Tandai, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !t->isBusy(); }));
    EXPECT_EQ(column(t->salinan, LacakTandai::CKeterangan), QStringList(4, "sudah lengkap, dilewati"));
    EXPECT_EQ(t->status->text(), "0 ditandai, 4 dilewati, 0 gagal.");

    // The catalogue: made beside the originals, listed, and remembered by the next window.
    LacakKatalog* k = w.katalog;
    // Holds because isolateSettings emptied the settings before the window was built.
    EXPECT_TRUE(k->catalogueFile().isEmpty());
    fake.folderAnswers.push_back(q(dir / "asli"));
    QTest::mouseClick(k->tambahFolder, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !k->isBusy(); }));
    EXPECT_EQ(k->catalogueFile(), q(dir / "asli/sonavell-catalogue.db"));
    EXPECT_EQ(column(k->daftar, 0), (QStringList{q(dir / "asli/one.mp3"), q(dir / "asli/two.mp3")}));
    {
        // Built while the first window is still open, so the catalogue's path must already have
        // been saved when the folder was added, not when a window closes. The rows are counted
        // after the wait, since the list is filled by work that runs on after construction.
        LacakGUI again;
        EXPECT_EQ(again.katalog->catalogueFile(), q(dir / "asli/sonavell-catalogue.db"));
        ASSERT_TRUE(waitInGui([&] { return !again.katalog->isBusy(); }));
        EXPECT_EQ(again.katalog->daftar->rowCount(), 2);
    }

    // Found files: Bob's copy re-encoded, chosen; unknown audio, dropped.
    test::writeMp3(dir / "found.mp3", test::toPcm(test::decodeAll(dir / "hasil/one-Bob_b_x_id.mp3")), 44100,
                   2);
    // Speech that was neither marked nor put in the catalogue, for the case where nothing matches.
    test::writeMp3(dir / "other.mp3", test::speechPcm(44100, 1, 8.0, 4), 44100, 1);
    LacakIdentifikasi* id = w.identifikasi;
    fake.filesAnswers.push_back({q(dir / "found.mp3")});
    QTest::mouseClick(id->pilihBerkas, Qt::LeftButton);
    // The first file has to be finished before the second is dropped, which fixes the order of the
    // rows checked below.
    ASSERT_TRUE(waitInGui([&] { return !id->isBusy(); }));
    // The drag events hold a pointer to this object and do not own it, so it has to outlive both
    // of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(q(dir / "other.mp3"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the widget, without a real drag. A widget that does not accept the enter
    // event would get no drop from a real one, hence the check on isAccepted.
    QApplication::sendEvent(id, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(id, &drop);
    ASSERT_TRUE(waitInGui([&] { return !id->isBusy(); }));
    // The drop adds to the list and does not replace it: found.mp3 stays in row 0 and other.mp3
    // becomes row 1.
    ASSERT_EQ(id->hasil->rowCount(), 2);
    EXPECT_EQ(id->hasil->item(0, LacakIdentifikasi::CAsli)->text(), "one.mp3");
    // The recipient appears as it was typed, not in the shortened form used for the file name.
    EXPECT_EQ(id->hasil->item(0, LacakIdentifikasi::CPenerima)->text(), "Bob <b@x.id>");
    EXPECT_TRUE(id->hasil->item(0, LacakIdentifikasi::CBukti)->text().contains("peluang keliru"));
    EXPECT_EQ(id->hasil->item(1, LacakIdentifikasi::CAsli)->text(), "");
    EXPECT_EQ(id->hasil->item(1, LacakIdentifikasi::CPenerima)->text(), "");
    EXPECT_EQ(id->hasil->item(1, LacakIdentifikasi::CBukti)->text(), "tidak ada di katalog");

    // The report of Bob's copy: HTML with the name taken as given plus .html, and its PDF.
    id->hasil->selectRow(0);
    fake.saveAnswers.push_back(FakeDialogs::approve(q(dir / "laporan")));
    QTest::mouseClick(id->simpanLaporan, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !id->isBusy(); }));
    const std::string html = readText(dir / "laporan.html");
    // The angle brackets must be escaped, or a browser would take the address for a tag and the
    // recipient would be missing from the page.
    EXPECT_NE(html.find("Bob &lt;b@x.id&gt;"), std::string::npos) << html;
    // The hash is that of the found file itself, which ties the report to the exact file examined.
    EXPECT_NE(html.find(*sha256OfFile(dir / "found.mp3")), std::string::npos);
    EXPECT_TRUE(readText(dir / "laporan.pdf").starts_with("%PDF"));
    EXPECT_EQ(id->status->text(), "Laporan disimpan: laporan.html dan laporan.pdf");
    // A PDF of the user's own under the report's name stays as it is.
    test::writeBytes(dir / "mine.pdf", {'m', 'i', 'n', 'e'});
    // This name already ends in .html and must not get a second suffix, unlike "laporan" above.
    fake.saveAnswers.push_back(FakeDialogs::approve(q(dir / "mine.html")));
    QTest::mouseClick(id->simpanLaporan, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !id->isBusy(); }));
    // The HTML is still written when the PDF has to be left out, and the status line tells the
    // user so.
    EXPECT_TRUE(fs::exists(dir / "mine.html"));
    EXPECT_EQ(readText(dir / "mine.pdf"), "mine");
    EXPECT_TRUE(id->status->text().contains("tidak ditimpa")) << id->status->text().toStdString();

    // Forgetting an original.
    k->daftar->selectRow(0);
    QTest::mouseClick(k->hapus, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !k->isBusy(); }));
    EXPECT_EQ(column(k->daftar, 0), QStringList{q(dir / "asli/two.mp3")});
}

TEST(LacakWindow, OpenedFromMainAndTutupBringsItBack) {
    test::TempDir dir;
    isolateSettings(dir);
    FakeDialogs fake;
    Main m;
    m.show();
    // Main creates the window itself and hands out no pointer, so it is looked up among the
    // visible top-level widgets.
    QTest::mouseClick(m.Lacak, Qt::LeftButton);
    EXPECT_FALSE(m.isVisible());
    LacakGUI* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* l = qobject_cast<LacakGUI*>(top); l && l->isVisible()) w = l;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->tabs->count(), 3);
    EXPECT_EQ(w->tabs->tabText(0), "Tandai");
    EXPECT_EQ(w->tabs->tabText(1), "Katalog");
    EXPECT_EQ(w->tabs->tabText(2), "Identifikasi");

    // No catalogue yet: Identifikasi says where to make one.
    fake.filesAnswers.push_back({q(dir / "x.mp3")});
    QTest::mouseClick(w->identifikasi->pilihBerkas, Qt::LeftButton);
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_TRUE(fake.messages[0].text.contains("tab Katalog"));
    EXPECT_EQ(w->identifikasi->hasil->rowCount(), 0);

    // Becomes null when the window is destroyed, whereas w would be left dangling.
    QPointer<LacakGUI> gone(w);
    QTest::mouseClick(w->Tutup, Qt::LeftButton);
    // Main has to be back as soon as the click returns; the window's deletion may come later
    // through the event loop, so that is waited for.
    EXPECT_TRUE(m.isVisible());
    ASSERT_TRUE(waitInGui([&] { return gone.isNull(); }, 5000));
}

}  // namespace
