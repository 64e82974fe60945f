// Plugins and the plugin store: the built-in plugins with their version; updating answers with a toast.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "pluginsPage"

    readonly property var plugins: [
        {
            "name": "Kod Biçimlendirici",
            "version": "2.4.1",
            "emoji": "✨",
            "tint": "#7c3aed",
            "description": "Değişen dosyaları projenin kurallarına göre otomatik biçimlendirir."
        },
        {
            "name": "Test Koşucusu",
            "version": "1.9.0",
            "emoji": "🧪",
            "tint": "#10b981",
            "description": "Her görevden sonra ilgili testleri çalıştırır ve sonucu raporlar."
        },
        {
            "name": "Diyagram Çizici",
            "version": "0.8.3",
            "emoji": "🗺️",
            "tint": "#3b82f6",
            "description": "Mermaid ve PlantUML diyagramlarını sohbet içinde çizer."
        },
        {
            "name": "Çeviri Asistanı",
            "version": "3.1.0",
            "emoji": "🌍",
            "tint": "#f59e0b",
            "description": "Arayüz metinlerini ve belgeleri on dile tutarlı biçimde çevirir."
        }
    ]

    function update(plugin) {
        rootObj.showToast(plugin.name + " " + "güncellendi", false);
    }

    title: "Eklentiler & Eklenti Mağazası"
    subtitle: "ZINTH'in yeteneklerini genişleten eklentiler."
    icon: "puzzle"

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.plugins

            delegate: EntryCard {
                required property var modelData
                objectName: "plugin_" + modelData.name
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: page.rootObj
                emoji: modelData.emoji
                tint: modelData.tint
                title: modelData.name
                description: modelData.description
                footer: "Sürüm " + modelData.version
                badge: "Yüklü"
                buttonLabel: "Güncelle"
                buttonIcon: "refresh"
                onActivated: page.update(modelData)
            }
        }
    }
}
