#include "GUI/DecodeGUI.h"

#include <QCloseEvent>
#include <QPushButton>

#include "GUI/AppExit.h"

DecodeGUI::DecodeGUI() {
    setWindowTitle("Decode");
    initComponents();
}

void DecodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    Close = new QPushButton("Close", content);
    Close->setGeometry(360, 140, 130, 30);
    connect(Close, &QPushButton::clicked, this, &DecodeGUI::CloseActionPerformed);
    content->setFixedSize(500, 430);
    adjustSize();
}

void DecodeGUI::CloseActionPerformed() {
    if (m) m->setVisible(true);
    // Dispose without going through the close box, which ends the program.
    hide();
    deleteLater();
}

void DecodeGUI::closeEvent(QCloseEvent* event) {
    event->accept();
    sonavell::gui::exitProcess(0);
}
