#include "GUI/EncodeGUI.h"

#include <QCloseEvent>
#include <QPushButton>

#include "GUI/AppExit.h"

EncodeGUI::EncodeGUI() {
    setWindowTitle("Encode");
    initComponents();
}

void EncodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    Close = new QPushButton("Close", content);
    Close->setGeometry(360, 140, 130, 30);
    connect(Close, &QPushButton::clicked, this, &EncodeGUI::CloseActionPerformed);
    content->setFixedSize(500, 430);
    adjustSize();
}

void EncodeGUI::CloseActionPerformed() {
    if (m) m->setVisible(true);
    // Dispose without going through the close box, which ends the program.
    hide();
    deleteLater();
}

void EncodeGUI::closeEvent(QCloseEvent* event) {
    event->accept();
    sonavell::gui::exitProcess(0);
}
