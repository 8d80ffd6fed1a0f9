#pragma once

// Widgets named for accessibility tools by the text they show, as every
// widget of the readiness window is.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace quorvane {

template <typename Widget> Widget* named(Widget* widget, const QString& text) {
    widget->setAccessibleName(text);
    return widget;
}

// A label whose text is shown as it is (names from outside are never markup).
inline QLabel* plain_label(const QString& text) {
    auto* label = named(new QLabel(text), text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

inline void set_label_text(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}

inline QPushButton* named_button(const QString& text) {
    return named(new QPushButton(text), text);
}

inline QGroupBox* named_group(const QString& title) {
    return named(new QGroupBox(title), title);
}

} // namespace quorvane
