// Texts between the model (UTF-8, line breaks "\r\n" as the form had them) and Qt.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace kvr {

inline QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

inline std::string FromQt(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace kvr
