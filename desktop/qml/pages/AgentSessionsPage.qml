// Agent sessions: the running sessions, ready agent kinds to start one with, and the history of past runs.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "agentsPage"

    readonly property var sessions: [
        {
            "title": "Bağımlılık güncellemesi",
            "status": "Çalışıyor",
            "tint": "#10b981",
            "emoji": "🔧",
            "detail": "12 / 18 adım · zinth-backend",
            "time": "4 dk"
        },
        {
            "title": "API belgeleri taslağı",
            "status": "Onay bekliyor",
            "tint": "#f59e0b",
            "emoji": "📘",
            "detail": "Dosya yazma izni istiyor · docs/",
            "time": "11 dk"
        },
        {
            "title": "Arayüz erişilebilirlik taraması",
            "status": "Duraklatıldı",
            "tint": "#6e6e78",
            "emoji": "♿",
            "detail": "7 / 20 sayfa · zinth-desktop",
            "time": "1 sa"
        }
    ]
    readonly property var agentTypes: [
        {
            "title": "Araştırmacı Ajan",
            "emoji": "🔎",
            "tint": "#3b82f6",
            "description": "Kaynakları tarar, karşılaştırır ve özet çıkarır."
        },
        {
            "title": "Kodlayıcı Ajan",
            "emoji": "💻",
            "tint": "#7c3aed",
            "description": "Özelliği planlar, yazar ve testlerini ekler."
        },
        {
            "title": "Test Ajanı",
            "emoji": "🧪",
            "tint": "#10b981",
            "description": "Eksik testleri bulur ve hataları yeniden üretir."
        },
        {
            "title": "Dokümantasyon Ajanı",
            "emoji": "📝",
            "tint": "#f59e0b",
            "description": "Kodu okuyup güncel belgeler yazar."
        }
    ]
    readonly property var history: [
        {
            "title": "Giriş ekranı yeniden tasarımı",
            "result": "Tamamlandı",
            "tint": "#10b981",
            "when": "Dün 16:42",
            "steps": "24 adım"
        },
        {
            "title": "SQLite göç betiği",
            "result": "Tamamlandı",
            "tint": "#10b981",
            "when": "Dün 11:05",
            "steps": "9 adım"
        },
        {
            "title": "Performans ölçümü",
            "result": "İptal edildi",
            "tint": "#ef4444",
            "when": "18.12 · 09:30",
            "steps": "3 adım"
        }
    ]

    function startAgent() {
        rootObj.newChatWithDraft("Ajan Görevi: Lütfen şu otonom görevi adım adım planlayıp yerine getir:\n\n");
    }

    function startWithType(type) {
        rootObj.newChatWithDraft(type.title + " " + "ile şu görevi başlatmak istiyorum: ");
    }

    title: "Ajan Oturumları (Agent Sessions)"
    subtitle: "Otonom ajanların yürüttüğü görevler; yenisini bir tıkla başlatın."
    icon: "bot"

    actions: [
        ActionButton {
            objectName: "startAgent"
            rootObj: page.rootObj
            primary: true
            icon: "rocket"
            label: "Yeni Ajan Başlat"
            onClicked: page.startAgent()
        }
    ]

    Repeater {
        model: page.sessions

        delegate: EntryRow {
            required property var modelData
            Layout.fillWidth: true
            rootObj: page.rootObj
            emoji: modelData.emoji
            tint: modelData.tint
            title: modelData.title
            description: modelData.detail
            badges: [
                {
                    "text": modelData.status,
                    "tint": modelData.tint
                }
            ]
            meta: modelData.time
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        Layout.topMargin: 6
        rootObj: page.rootObj
        text: "Hazır Ajan Türleri"
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 4
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.agentTypes

            delegate: EntryCard {
                required property var modelData
                objectName: "agentType_" + modelData.title
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: page.rootObj
                emoji: modelData.emoji
                tint: modelData.tint
                title: modelData.title
                description: modelData.description
                buttonLabel: "Başlat"
                buttonIcon: "arrow"
                onActivated: page.startWithType(modelData)
            }
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        Layout.topMargin: 6
        rootObj: page.rootObj
        text: "Ajan Oturum Geçmişi"
    }

    DataTable {
        id: historyTable
        Layout.fillWidth: true
        rootObj: page.rootObj
        rowHeight: 48
        columns: [
            {
                "title": "Görev",
                "share": 4
            },
            {
                "title": "Sonuç",
                "share": 1.6
            },
            {
                "title": "Adım",
                "share": 1.2
            },
            {
                "title": "Zaman",
                "share": 1.4
            }
        ]
        model: page.history

        rowDelegate: Item {
            id: cells
            property var rowData: ({})

            Text {
                textFormat: Text.PlainText
                x: historyTable.columnX(0)
                width: historyTable.columnWidth(0) - 8
                anchors.verticalCenter: parent.verticalCenter
                text: cells.rowData.title ? cells.rowData.title : ""
                elide: Text.ElideRight
                color: page.rootObj.theme.textPrimary
                font.pixelSize: 13
            }

            Badge {
                x: historyTable.columnX(1)
                anchors.verticalCenter: parent.verticalCenter
                rootObj: page.rootObj
                text: cells.rowData.result ? cells.rowData.result : ""
                tint: cells.rowData.tint ? cells.rowData.tint : "#6e6e78"
            }

            Text {
                textFormat: Text.PlainText
                x: historyTable.columnX(2)
                anchors.verticalCenter: parent.verticalCenter
                text: cells.rowData.steps ? cells.rowData.steps : ""
                color: page.rootObj.theme.textSecondary
                font.pixelSize: 13
            }

            Text {
                textFormat: Text.PlainText
                x: historyTable.columnX(3)
                anchors.verticalCenter: parent.verticalCenter
                text: cells.rowData.when ? cells.rowData.when : ""
                color: page.rootObj.theme.textMuted
                font.pixelSize: 12
            }
        }
    }
}
