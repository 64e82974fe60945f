// The model choice: one card per model label; the chosen one goes with every following chat message.
import QtQuick
import QtQuick.Layouts
import "../components/common"
import "../js/api.js" as Api

PageScaffold {
    id: page
    objectName: "modelsPage"

    readonly property var models: [
        {
            "label": "AUTO",
            "badge": "Tavsiye Edilen",
            "tint": "#7c3aed",
            "icon": "sparkle",
            "description": "Her isteği içeriğine göre en uygun ZINTH modeline yönlendirir. Çoğu iş için en iyi seçim."
        },
        {
            "label": "ZINTH-1",
            "badge": "Dengeli",
            "tint": "#3b82f6",
            "icon": "cpu",
            "description": "Genel amaçlı günlük analiz, yazışma ve sohbet için dengeli hız ve kalite."
        },
        {
            "label": "ZINTH-1 Fast",
            "badge": "Ultra Hızlı",
            "tint": "#10b981",
            "icon": "bolt",
            "description": "Anında yanıt ve düşük gecikme; kısa sorular ve hızlı taslaklar için."
        },
        {
            "label": "ZINTH-1 Coder",
            "badge": "Kodlama",
            "tint": "#f59e0b",
            "icon": "code",
            "description": "Yazılım geliştirme, kod inceleme, hata ayıklama ve mimari kararlar için."
        },
        {
            "label": "ZINTH-1 Reasoning",
            "badge": "Derin Düşünme",
            "tint": "#ec4899",
            "icon": "brain",
            "description": "Karmaşık mantık, matematik ve çok adımlı planlama; düşünce sürecini de gösterir."
        }
    ]

    function choose(label) {
        rootObj.selectedModel = label;
        rootObj.showToast(label + " " + "seçildi", false);
    }

    title: "Yapay Zeka Modelleri"
    subtitle: "Aktif model seçimi yapın veya otomatik AUTO yönlendiricisini kullanın."
    icon: "cpu"

    GridLayout {
        Layout.fillWidth: true
        columns: page.width > 1100 ? 3 : 2
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.models

            delegate: Card {
                id: card
                required property var modelData
                readonly property bool selected: page.rootObj.selectedModel === modelData.label
                objectName: "model_" + modelData.label
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: cardColumn.implicitHeight + 36
                rootObj: page.rootObj
                highlighted: selected

                ColumnLayout {
                    id: cardColumn
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true

                        GlyphTile {
                            rootObj: page.rootObj
                            icon: card.modelData.icon
                            tint: card.modelData.tint
                        }

                        Item {
                            Layout.fillWidth: true
                        }

                        Badge {
                            Layout.alignment: Qt.AlignTop
                            rootObj: page.rootObj
                            text: card.modelData.badge
                            tint: card.modelData.tint
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        text: card.modelData.label
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 16
                        font.weight: Font.Bold
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        text: card.modelData.description
                        wrapMode: Text.Wrap
                        color: page.rootObj.theme.textSecondary
                        font.pixelSize: 12
                        lineHeight: 1.15
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Profil: " + Api.profileFor(card.modelData.label)
                            color: page.rootObj.theme.textMuted
                            font.pixelSize: 11
                            font.family: "monospace"
                        }

                        ActionButton {
                            objectName: "chooseButton"
                            rootObj: page.rootObj
                            compact: true
                            primary: !card.selected
                            icon: card.selected ? "check" : ""
                            label: card.selected ? "Seçildi" : "Seç"
                            onClicked: page.choose(card.modelData.label)
                        }
                    }
                }
            }
        }
    }
}
