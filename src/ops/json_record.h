#pragma once
// Records with fixed string keys (nlohmann::ordered_json) can travel in the
// QVariant payload of the result signals.
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QVariant>
#include <nlohmann/json.hpp>

Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace tidyfold {

inline QVariant json_variant(nlohmann::ordered_json record) { return QVariant::fromValue(std::move(record)); }

// The record a variant holds, or null when it holds none. A variant map (the
// record run_worker makes for a run that ended while being stopped) is read
// as the same record.
inline nlohmann::ordered_json json_from_variant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<nlohmann::ordered_json>())
        return value.value<nlohmann::ordered_json>();
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact);
        return nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    }
    return nullptr;
}

}  // namespace tidyfold
