#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

// Numbered steps for embedding ("encode") or extracting ("decode").
class HowTo : public QWidget {
    Q_OBJECT
public:
    HowTo();
    explicit HowTo(const QString& mode);

    static QString headingFor(const QString& mode);
    static QString textFor(const QString& mode);
    // The section after the numbered steps: the Mode menu, robust mode and the companion WAVE file.
    static QString moreFor(const QString& mode);

    QLabel* label = nullptr;
    QTextEdit* content = nullptr;
    QTextEdit* more = nullptr;  // below the steps; empty for an unknown mode

    void exitForm();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initComponents();
};

// Product name, credit and version.
class About : public QWidget {
    Q_OBJECT
public:
    About();

    QLabel* jLabel1 = nullptr;
    QLabel* jLabel2 = nullptr;
    QLabel* jLabel5 = nullptr;
    QLabel* jLabel6 = nullptr;  // "Versi " + the program's version

    void exitForm();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initComponents();
};
