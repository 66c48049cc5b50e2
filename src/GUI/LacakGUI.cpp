/*
 * Puts marking, catalogue and identification in one window as tabs and handles the ways out of it.
 * Tutup brings back the main window, cancels the tabs' work and deletes this window once no tab is
 * busy, while the close box ends the whole program.
 */
#include "GUI/LacakGUI.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "GUI/AppExit.h"
#include "GUI/LacakIdentifikasi.h"
#include "GUI/LacakKatalog.h"
#include "GUI/LacakPanel.h"
#include "GUI/LacakTandai.h"

namespace sonavell::gui {

LacakGUI::LacakGUI() {
    setWindowTitle(tr("Sonavell - Lacak kebocoran"));
    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    katalog = new LacakKatalog(tabs);
    tandai = new LacakTandai(tabs);
    // The tab asks for the catalogue's path at each identification instead of keeping a copy, so a
    // later change counts. The lambda copies the pointer, so katalog must be created first.
    identifikasi = new LacakIdentifikasi(tabs, [k = katalog] { return k->catalogueFile(); });
    tabs->addTab(tandai, tr("Tandai"));
    tabs->addTab(katalog, tr("Katalog"));
    tabs->addTab(identifikasi, tr("Identifikasi"));
    layout->addWidget(tabs);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    Tutup = new QPushButton(tr("Tutup"), this);
    connect(Tutup, &QPushButton::clicked, this, &LacakGUI::TutupActionPerformed);
    bottom->addWidget(Tutup);
    layout->addLayout(bottom);
    resize(900, 640);
}

bool LacakGUI::busy() const { return tandai->isBusy() || katalog->isBusy() || identifikasi->isBusy(); }

void LacakGUI::TutupActionPerformed() {
    if (m) m->setVisible(true);
    hide();
    tandai->cancel();
    katalog->cancel();
    identifikasi->cancel();
    leaving_ = true;
    disposeWhenIdle();
}

// Runs again whenever a panel turns idle, until none is busy; the unique connection keeps repeated
// passes from connecting twice.
void LacakGUI::disposeWhenIdle() {
    if (!busy()) {
        // Deletion waits for the event loop, so a panel whose idle signal led here is not
        // destroyed during its own call.
        deleteLater();
        return;
    }
    // A copy being marked ends whole (its output is renamed into place or not written at all).
    for (auto* panel : std::initializer_list<LacakPanel*>{tandai, katalog, identifikasi})
        connect(panel, &LacakPanel::idle, this, &LacakGUI::disposeWhenIdle, Qt::UniqueConnection);
}

void LacakGUI::closeEvent(QCloseEvent* event) {
    event->accept();
    exitProcess(0);
}

}  // namespace sonavell::gui
