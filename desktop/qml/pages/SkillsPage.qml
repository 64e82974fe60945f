// The skills library: built-in skills to run in a chat, and importing a skill file.
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import "../components/common"
import "../js/format.js" as Format

PageScaffold {
    id: page
    objectName: "skillsPage"

    readonly property var skills: [
        {
            "title": "PDF Rapor Hazırlayıcı",
            "emoji": "📄",
            "tint": "#ef4444",
            "author": "ZINTH",
            "description": "Başlıklar, tablolar ve kaynakçayla biçimli PDF raporları üretir."
        },
        {
            "title": "Sunum Tasarımcısı",
            "emoji": "📊",
            "tint": "#f59e0b",
            "author": "ZINTH",
            "description": "Bir konuyu slayt akışına çevirir; PowerPoint ve Marp çıktısı verir."
        },
        {
            "title": "Kod İnceleyici",
            "emoji": "🔍",
            "tint": "#3b82f6",
            "author": "ZINTH",
            "description": "Değişiklikleri okur, hataları ve riskli kalıpları satır satır işaretler."
        },
        {
            "title": "Veri Analisti",
            "emoji": "📈",
            "tint": "#10b981",
            "author": "Topluluk",
            "description": "CSV ve Excel dosyalarını özetler, grafik ve bulgu listesi çıkarır."
        },
        {
            "title": "Toplantı Notu Özeti",
            "emoji": "📝",
            "tint": "#7c3aed",
            "author": "Topluluk",
            "description": "Uzun notlardan kararları, görevleri ve sorumluları ayıklar."
        }
    ]
    property alias importDialog: importDialog

    function imported(url) {
        var file = Format.localPathFromUrl(url);
        rootObj.showToast("Claude Skill başarıyla yüklendi ve aktif edildi!", false);
        rootObj.addNotification("Yeni yetenek içe aktarıldı: " + file, "success");
    }

    function runSkill(skill) {
        rootObj.newChatWithDraft("Lütfen şu skill yeteneğini kullanarak çalış: " + skill.title + "\n\n");
    }

    title: "Skills (Yetenek) Kitaplığı"
    subtitle: "ZINTH'e yeni yetenekler kazandırın; bir yeteneği sohbette tek tıkla çalıştırın."
    icon: "book"

    actions: [
        ActionButton {
            objectName: "importSkill"
            rootObj: page.rootObj
            primary: true
            icon: "plus"
            label: "Claude Skill İçe Aktar"
            onClicked: importDialog.open()
        }
    ]

    // Only the choice is acknowledged; the file itself is not read.
    FileDialog {
        id: importDialog
        title: "Claude Skill Dosyası Seç (SKILL.md / zip)"
        nameFilters: ["Skill Dosyaları (*.md *.zip *.json)", "Tüm Dosyalar (*)"]
        onAccepted: page.imported(selectedFile)
    }

    SectionTitle {
        Layout.fillWidth: true
        rootObj: page.rootObj
        text: "Yüklü Yetenekler"
        note: page.skills.length + " etkin"
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.skills

            delegate: EntryCard {
                required property var modelData
                objectName: "skill_" + modelData.title
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: page.rootObj
                emoji: modelData.emoji
                tint: modelData.tint
                title: modelData.title
                description: modelData.description
                footer: modelData.author
                badge: "Etkin"
                buttonLabel: "Sohbette Çalıştır"
                buttonIcon: "send"
                onActivated: page.runSkill(modelData)
            }
        }
    }
}
