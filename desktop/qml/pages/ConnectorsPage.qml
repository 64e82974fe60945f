// Connectors to outside services: kind, state and an on/off mark; their settings only answer with a toast.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "connectorsPage"

    readonly property var connectors: [
        {
            "name": "Google Drive",
            "type": "Dosya depolama",
            "status": "Bağlı",
            "on": true,
            "emoji": "📂",
            "tint": "#10b981"
        },
        {
            "name": "GitHub",
            "type": "Kod deposu",
            "status": "Bağlı",
            "on": true,
            "emoji": "🐙",
            "tint": "#7c3aed"
        },
        {
            "name": "Slack",
            "type": "Mesajlaşma",
            "status": "Yetki bekliyor",
            "on": false,
            "emoji": "💬",
            "tint": "#f59e0b"
        },
        {
            "name": "Notion",
            "type": "Not ve wiki",
            "status": "Bağlı değil",
            "on": false,
            "emoji": "📓",
            "tint": "#6e6e78"
        }
    ]

    function openSettings(connector) {
        rootObj.showToast(connector.name + " " + "ayarları açıldı", false);
    }

    title: "Bağlayıcılar (Connectors)"
    subtitle: "ZINTH'in sizin adınıza eriştiği hizmetler ve izin durumları."
    icon: "link"

    actions: [
        ActionButton {
            objectName: "addConnector"
            rootObj: page.rootObj
            primary: true
            icon: "plus"
            label: "Bağlayıcı Ekle"
            onClicked: page.rootObj.showToast("Yeni bağlayıcı ekleme arayüzü", false)
        }
    ]

    Repeater {
        model: page.connectors

        delegate: EntryRow {
            required property var modelData
            objectName: "connector_" + modelData.name
            Layout.fillWidth: true
            rootObj: page.rootObj
            emoji: modelData.emoji
            tint: modelData.tint
            title: modelData.name
            description: modelData.type
            badges: [
                {
                    "text": modelData.status,
                    "tint": modelData.on ? "#10b981" : (modelData.status === "Bağlı değil" ? "#6e6e78" : "#f59e0b")
                }
            ]
            meta: modelData.on ? "● Açık" : "○ Kapalı"
            buttonLabel: "Ayarlar"
            buttonIcon: "gear"
            onActivated: page.openSettings(modelData)
        }
    }
}
