// Automations: scheduled tasks, ready templates that start one in a chat, and the run history.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "automationsPage"

    property string tab: "Templates"
    property bool keepAwake: true
    readonly property var templates: [
        {
            "title": "Daily standup summary",
            "schedule": "Every day at 09:00",
            "emoji": "☀️",
            "tint": "#f59e0b",
            "description": "Summarises yesterday's commits and open tasks and posts them to the team."
        },
        {
            "title": "Weekly dependency check",
            "schedule": "Mondays at 08:00",
            "emoji": "📦",
            "tint": "#3b82f6",
            "description": "Finds outdated packages and lists their security advisories."
        },
        {
            "title": "Nightly test run",
            "schedule": "Every night at 02:00",
            "emoji": "🌙",
            "tint": "#7c3aed",
            "description": "Runs the whole test suite and reports what broke by morning."
        },
        {
            "title": "Inbox triage",
            "schedule": "Every 2 hours",
            "emoji": "📥",
            "tint": "#10b981",
            "description": "Sorts incoming messages by priority and drafts the replies."
        },
        {
            "title": "Release notes draft",
            "schedule": "Fridays at 16:00",
            "emoji": "🚀",
            "tint": "#ec4899",
            "description": "Drafts release notes from the week's merged changes."
        },
        {
            "title": "Backup verification",
            "schedule": "1st of the month at 03:00",
            "emoji": "🛡️",
            "tint": "#0ea5e9",
            "description": "Checks that every backup opens and is complete."
        }
    ]

    function useTemplate(template) {
        rootObj.openChat("Lütfen şu şablonu kullanarak otomasyonu başlat: " + template.title);
    }

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "Automations"
        subtitle: "Let ZINTH run recurring work on a schedule while you focus on the rest."
        onRefresh: page.rootObj.showToast("Yenilendi", false)
        actions: [
            ActionButton {
                objectName: "newAutomation"
                rootObj: page.rootObj
                icon: "plus"
                label: "New automation"
                onClicked: page.rootObj.showToast("Yeni otomasyon sihirbazı açıldı", false)
            },
            ActionButton {
                objectName: "createWithZinth"
                rootObj: page.rootObj
                primary: true
                icon: "sparkle"
                label: "Create with ZINTH"
                onClicked: page.rootObj.openChat("Bana yeni bir otomasyon görevi oluştur.")
            }
        ]
    }

    RowLayout {
        Layout.fillWidth: true

        TabStrip {
            objectName: "automationTabs"
            rootObj: page.rootObj
            tabs: ["Automations", "Templates", "Run history"]
            current: page.tab
            onChosen: function (name) {
                page.tab = name;
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Text {
            textFormat: Text.PlainText
            text: "Keep this device awake"
            color: page.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        ToggleSwitch {
            objectName: "keepAwake"
            rootObj: page.rootObj
            checked: page.keepAwake
            onToggled: function (value) {
                page.keepAwake = value;
            }
        }
    }

    GridLayout {
        Layout.fillWidth: true
        visible: page.tab === "Templates"
        columns: 3
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.templates

            delegate: EntryCard {
                required property var modelData
                objectName: "template_" + modelData.title
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: page.rootObj
                emoji: modelData.emoji
                tint: modelData.tint
                title: modelData.title
                description: modelData.description
                footer: "⏱ " + modelData.schedule
                buttonLabel: "Use template"
                onActivated: page.useTemplate(modelData)
            }
        }
    }

    EmptyState {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 56
        visible: page.tab === "Automations"
        rootObj: page.rootObj
        icon: "clock"
        title: "No automations yet"
        text: "Start from a template or describe what should run, and ZINTH sets it up."
        buttonLabel: "Browse templates"
        buttonIcon: "layers"
        onActivated: page.tab = "Templates"
    }

    EmptyState {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 56
        visible: page.tab === "Run history"
        rootObj: page.rootObj
        icon: "chart"
        title: "No runs yet"
        text: "Every run of an automation is listed here with its result."
    }
}
