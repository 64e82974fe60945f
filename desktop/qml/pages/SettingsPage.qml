// The settings page: categories in six groups at the left, the chosen category's view at the right.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/common"
import "../components/settings"
import "../js/api.js" as Api
import "../js/settingsCatalog.js" as Catalog

Item {
    id: page
    objectName: "settingsPage"

    property string token: ""
    property var user: null
    required property var rootObj
    property string currentCategory: "General"
    // Switch positions by "category/label"; they live as long as the page, nothing is saved.
    property var switchStates: ({})
    property string taskMonitorMode: "Fix (Docked)"
    readonly property bool dark: rootObj.darkTheme
    readonly property bool ownView: Catalog.hasOwnView(currentCategory)
    readonly property var genericEntry: Catalog.genericEntry(currentCategory)
    readonly property bool playgroundShown: visible && currentCategory === "Qlayground"
    property alias content: viewLoader

    function select(name) {
        currentCategory = name;
    }

    function switchState(category, label, initial) {
        var key = category + "/" + label;
        return switchStates.hasOwnProperty(key) ? switchStates[key] : initial;
    }

    function setSwitch(category, label, value) {
        var next = Object.assign({}, switchStates);
        next[category + "/" + label] = value;
        switchStates = next;
        rootObj.showToast(category + ": " + "Güncellendi", false);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            color: "transparent"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                spacing: 10

                IconButton {
                    objectName: "settingsBack"
                    rootObj: page.rootObj
                    icon: "back"
                    onClicked: page.rootObj.goBack()
                }

                Text {
                    objectName: "settingsTitle"
                    textFormat: Text.PlainText
                    text: "Settings" + "  •  " + page.currentCategory
                    color: page.rootObj.theme.textPrimary
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }

                Item {
                    Layout.fillWidth: true
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: page.rootObj.theme.borderColor
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Categories.
            Rectangle {
                Layout.preferredWidth: 220
                Layout.fillHeight: true
                color: page.dark ? "#0e0e14" : "#fafafa"

                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: page.rootObj.theme.borderColor
                }

                Flickable {
                    id: categoryList
                    anchors.fill: parent
                    anchors.rightMargin: 1
                    contentHeight: groups.implicitHeight + 24
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    ScrollBar.vertical: ScrollBar {}

                    Column {
                        id: groups
                        x: 10
                        y: 12
                        width: parent.width - 20
                        spacing: 2

                        Repeater {
                            model: Catalog.GROUPS

                            delegate: Column {
                                id: group
                                required property var modelData
                                width: groups.width
                                spacing: 1

                                Text {
                                    textFormat: Text.PlainText
                                    leftPadding: 10
                                    topPadding: 10
                                    bottomPadding: 6
                                    text: group.modelData.title
                                    color: page.rootObj.theme.textMuted
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    font.capitalization: Font.AllUppercase
                                    font.letterSpacing: 0.6
                                }

                                Repeater {
                                    model: group.modelData.items

                                    delegate: Rectangle {
                                        id: categoryRow
                                        required property var modelData
                                        readonly property bool active: page.currentCategory === modelData.name
                                        objectName: "category_" + modelData.name
                                        width: group.width
                                        height: 30
                                        radius: 6
                                        color: active ? (page.dark ? "#1e1a2e" : "#ede9fe") : (categoryMouse.containsMouse ? page.rootObj.theme.surfaceHover : "transparent")

                                        Icon {
                                            id: categoryIcon
                                            anchors.left: parent.left
                                            anchors.leftMargin: 10
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 14
                                            height: 14
                                            name: categoryRow.modelData.icon
                                            color: categoryRow.active ? "#7c3aed" : page.rootObj.theme.textSecondary
                                        }

                                        Text {
                                            textFormat: Text.PlainText
                                            anchors.left: categoryIcon.right
                                            anchors.leftMargin: 9
                                            anchors.right: parent.right
                                            anchors.rightMargin: 6
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: categoryRow.modelData.name
                                            elide: Text.ElideRight
                                            color: categoryRow.active ? page.rootObj.theme.textPrimary : page.rootObj.theme.textSecondary
                                            font.pixelSize: 13
                                            font.weight: categoryRow.active ? Font.Medium : Font.Normal
                                        }

                                        MouseArea {
                                            id: categoryMouse
                                            anchors.fill: parent
                                            hoverEnabled: true
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: page.select(categoryRow.modelData.name)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The chosen category.
            Flickable {
                id: viewArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: viewLoader.implicitHeight + 72
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                Loader {
                    id: viewLoader
                    x: 40
                    y: 32
                    width: Math.min(viewArea.width - 80, 760)
                    sourceComponent: {
                        switch (page.currentCategory) {
                        case "General":
                            return generalView;
                        case "Task monitor":
                            return taskMonitorView;
                        case "Appearance":
                            return appearanceView;
                        case "Computer use":
                            return computerUseView;
                        case "Mobile":
                            return mobileView;
                        case "Qlayground":
                            return playgroundView;
                        case "API Anahtarları":
                            return apiKeysView;
                        case "Data import":
                            return dataTransferView;
                        default:
                            return genericView;
                        }
                    }
                }
            }
        }
    }

    // Title and line of a category's view.
    component ViewTitle: ColumnLayout {
        id: viewTitle
        required property var host
        property string heading: ""
        property string line: ""

        Layout.fillWidth: true
        Layout.bottomMargin: 8
        spacing: 6

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: viewTitle.heading
            wrapMode: Text.Wrap
            color: viewTitle.host.rootObj.theme.textPrimary
            font.pixelSize: 22
            font.weight: Font.Bold
            font.letterSpacing: -0.3
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: viewTitle.line !== ""
            text: viewTitle.line
            wrapMode: Text.Wrap
            color: viewTitle.host.rootObj.theme.textSecondary
            font.pixelSize: 13
        }
    }

    // A card of switch rows that keep their positions in the page.
    component SwitchCard: Card {
        id: switchCard
        required property var host
        property string category: ""
        property string heading: ""
        property var switches: []

        Layout.fillWidth: true
        implicitHeight: switchColumn.implicitHeight + 12
        rootObj: host.rootObj

        ColumnLayout {
            id: switchColumn
            x: 20
            y: 6
            width: parent.width - 40
            spacing: 0

            Text {
                textFormat: Text.PlainText
                visible: switchCard.heading !== ""
                Layout.topMargin: 12
                Layout.bottomMargin: 2
                text: switchCard.heading
                color: switchCard.rootObj.theme.textMuted
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.capitalization: Font.AllUppercase
                font.letterSpacing: 0.6
            }

            Repeater {
                model: switchCard.switches

                delegate: SettingSwitchRow {
                    required property int index
                    required property var modelData
                    objectName: "switch_" + modelData.label
                    Layout.fillWidth: true
                    rootObj: switchCard.rootObj
                    label: modelData.label
                    description: modelData.description ? modelData.description : ""
                    divider: index < switchCard.switches.length - 1
                    checked: switchCard.host.switchState(switchCard.category, modelData.label, modelData.on)
                    onToggled: function (value) {
                        switchCard.host.setSwitch(switchCard.category, modelData.label, value);
                    }
                }
            }
        }
    }

    Component {
        id: genericView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                objectName: "genericTitle"
                heading: page.currentCategory
                // "%1" in a description stands for the backend's address in use.
                line: page.genericEntry.description.replace("%1", Api.backendAddress())
            }

            SwitchCard {
                host: page
                category: page.currentCategory
                switches: page.genericEntry.switches
            }
        }
    }

    Component {
        id: generalView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "General Settings"
                line: "Görevlerin nasıl yürütüleceğini ve ZINTH'in size nasıl eşlik edeceğini seçin."
            }

            SwitchCard {
                host: page
                category: "General"
                heading: "Tasks & Tools"
                switches: [
                    {
                        "label": "Allow input while task is running",
                        "on": true
                    },
                    {
                        "label": "Silently skip confirmation dialogs",
                        "on": false
                    },
                    {
                        "label": "Enable prompt auto-suggestions",
                        "on": true
                    },
                    {
                        "label": "Thinking and reasoning process display",
                        "on": true
                    },
                    {
                        "label": "Goal-driven background execution",
                        "on": true
                    }
                ]
            }
        }
    }

    Component {
        id: taskMonitorView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Task Monitor"
                line: "Çalışan görevlerin değişikliklerini, dosyalarını ve alt ajanlarını izleyin."
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: modeColumn.implicitHeight + 36
                rootObj: page.rootObj

                ColumnLayout {
                    id: modeColumn
                    x: 20
                    y: 18
                    width: parent.width - 40
                    spacing: 12

                    Text {
                        textFormat: Text.PlainText
                        text: "Task Monitor Mode"
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    RowLayout {
                        spacing: 12

                        Repeater {
                            model: [
                                {
                                    "name": "Fix (Docked)",
                                    "icon": "layers",
                                    "text": "Sohbetin yanında sabit panel"
                                },
                                {
                                    "name": "Floating Window",
                                    "icon": "desktop",
                                    "text": "Ayrı, taşınabilir pencere"
                                }
                            ]

                            delegate: Rectangle {
                                id: modeChoice
                                required property var modelData
                                readonly property bool selected: page.taskMonitorMode === modelData.name
                                objectName: "mode_" + modelData.name
                                Layout.preferredWidth: 230
                                Layout.preferredHeight: 64
                                radius: 10
                                color: selected ? (page.dark ? "#1e1a2e" : "#f5f3ff") : page.rootObj.theme.surfaceColor
                                border.color: selected ? "#7c3aed" : page.rootObj.theme.borderColor
                                border.width: selected ? 2 : 1

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.margins: 12
                                    spacing: 10

                                    Icon {
                                        width: 18
                                        height: 18
                                        name: modeChoice.modelData.icon
                                        color: modeChoice.selected ? "#7c3aed" : page.rootObj.theme.textSecondary
                                    }

                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2

                                        Text {
                                            textFormat: Text.PlainText
                                            text: modeChoice.modelData.name
                                            color: page.rootObj.theme.textPrimary
                                            font.pixelSize: 13
                                            font.weight: Font.Medium
                                        }

                                        Text {
                                            textFormat: Text.PlainText
                                            text: modeChoice.modelData.text
                                            color: page.rootObj.theme.textMuted
                                            font.pixelSize: 11
                                        }
                                    }
                                }

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.taskMonitorMode = modeChoice.modelData.name
                                }
                            }
                        }
                    }
                }
            }

            SwitchCard {
                host: page
                category: "Task monitor"
                switches: [
                    {
                        "label": "Show subagent activities & tool execution",
                        "on": true
                    },
                    {
                        "label": "Display file diffs in real time",
                        "on": true
                    }
                ]
            }
        }
    }

    Component {
        id: appearanceView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Appearance & Themes"
                line: "Arayüz dili, tema ve tasarım sistemi."
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: languageColumn.implicitHeight + 36
                rootObj: page.rootObj

                ColumnLayout {
                    id: languageColumn
                    x: 20
                    y: 18
                    width: parent.width - 40
                    spacing: 12

                    Text {
                        textFormat: Text.PlainText
                        text: page.rootObj.t("language")
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    GridLayout {
                        Layout.fillWidth: true
                        columns: 5
                        columnSpacing: 8
                        rowSpacing: 8

                        Repeater {
                            model: page.rootObj.languages

                            delegate: Rectangle {
                                id: tile
                                required property var modelData
                                readonly property bool current: page.rootObj.appLanguage === modelData.code
                                objectName: "language_" + modelData.code
                                Layout.fillWidth: true
                                Layout.preferredHeight: 64
                                radius: 10
                                color: current ? (page.dark ? "#1e1a2e" : "#f5f3ff") : (tileMouse.containsMouse ? page.rootObj.theme.surfaceHover : page.rootObj.theme.surfaceColor)
                                border.color: current ? "#7c3aed" : page.rootObj.theme.borderColor
                                border.width: current ? 2 : 1

                                Column {
                                    anchors.centerIn: parent
                                    spacing: 4

                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: tile.modelData.flag
                                        font.pixelSize: 20
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: tile.modelData.name
                                        color: tile.current ? "#7c3aed" : page.rootObj.theme.textPrimary
                                        font.pixelSize: 12
                                        font.weight: tile.current ? Font.DemiBold : Font.Normal
                                    }
                                }

                                MouseArea {
                                    id: tileMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.rootObj.setLanguage(tile.modelData.code)
                                }
                            }
                        }
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: themeColumn.implicitHeight + 36
                rootObj: page.rootObj

                ColumnLayout {
                    id: themeColumn
                    x: 20
                    y: 18
                    width: parent.width - 40
                    spacing: 12

                    Text {
                        textFormat: Text.PlainText
                        text: page.rootObj.t("theme")
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    RowLayout {
                        spacing: 10

                        Rectangle {
                            id: themeButton
                            objectName: "themeButton"
                            readonly property string label: page.dark ? "Pure Dark (Saf Siyah)" : "Pure Light (Saf Beyaz)"
                            Layout.preferredWidth: 240
                            Layout.preferredHeight: 64
                            radius: 10
                            color: themeMouse.containsMouse ? page.rootObj.theme.surfaceHover : page.rootObj.theme.surfaceColor
                            border.color: page.rootObj.theme.borderColor

                            RowLayout {
                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 12

                                Rectangle {
                                    width: 40
                                    height: 40
                                    radius: 9
                                    color: page.dark ? "#0b0b10" : "#ffffff"
                                    border.color: page.dark ? "#2a2a36" : "#e4e4e7"

                                    Icon {
                                        anchors.centerIn: parent
                                        width: 18
                                        height: 18
                                        name: page.dark ? "moon" : "sun"
                                        color: page.dark ? "#a78bfa" : "#f59e0b"
                                    }
                                }

                                ColumnLayout {
                                    spacing: 2

                                    Text {
                                        textFormat: Text.PlainText
                                        text: themeButton.label
                                        color: page.rootObj.theme.textPrimary
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        text: page.dark ? page.rootObj.t("switch_theme_to_light") : page.rootObj.t("switch_theme_to_dark")
                                        color: page.rootObj.theme.textMuted
                                        font.pixelSize: 11
                                    }
                                }
                            }

                            MouseArea {
                                id: themeMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.rootObj.toggleTheme()
                            }
                        }

                        ActionButton {
                            objectName: "designButton"
                            rootObj: page.rootObj
                            icon: "layers"
                            label: "Open Design Systems..."
                            onClicked: page.rootObj.openDesignModal()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: computerUseView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Computer Use & Browser Automation"
            }

            SwitchCard {
                host: page
                category: "Computer use"
                switches: [
                    {
                        "label": "Enable Computer Use",
                        "on": true,
                        "description": "Allow ZINTH AI to click, type, and automate browser tasks via Chrome Extension"
                    }
                ]
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: 60
                rootObj: page.rootObj

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "AppShot Global Shortcut:"
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 13
                    }

                    Rectangle {
                        width: keyText.implicitWidth + 22
                        height: 28
                        radius: 7
                        color: page.dark ? "#1c1c27" : "#f4f4f5"
                        border.color: page.dark ? "#2e2e3c" : "#d4d4d8"

                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: parent.width - 4
                            height: 2
                            radius: 1
                            color: page.dark ? "#2e2e3c" : "#d4d4d8"
                        }

                        Text {
                            id: keyText
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: "Ctrl + Ctrl"
                            color: page.rootObj.theme.textPrimary
                            font.pixelSize: 12
                            font.family: "monospace"
                        }
                    }
                }
            }
        }
    }

    Component {
        id: mobileView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Mobile Remote Control"
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: 200
                rootObj: page.rootObj

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 24

                    Rectangle {
                        Layout.preferredWidth: 160
                        Layout.preferredHeight: 160
                        radius: 14
                        color: page.dark ? "#101017" : "#fafafa"
                        border.color: page.rootObj.theme.borderColor
                        border.width: 2

                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: "📱 QR CODE\nScan to Connect"
                            horizontalAlignment: Text.AlignHCenter
                            color: page.rootObj.theme.textSecondary
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            lineHeight: 1.3
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "ZINTH Mobile App for iOS & Android"
                            wrapMode: Text.Wrap
                            color: page.rootObj.theme.textPrimary
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Control local tasks, review diffs, dictate prompts, and receive instant push notifications."
                            wrapMode: Text.Wrap
                            color: page.rootObj.theme.textSecondary
                            font.pixelSize: 13
                        }
                    }
                }
            }

            SwitchCard {
                host: page
                category: "Mobile"
                switches: [
                    {
                        "label": "Enable remote control:",
                        "on": true
                    }
                ]
            }
        }
    }

    Component {
        id: playgroundView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Qlayground  •  Interactive Duck Pond"
                line: "Click on the pond to create water ripples and make the duck bob and swim!"
            }

            DuckPond {
                objectName: "duckPond"
                Layout.fillWidth: true
                Layout.preferredHeight: 320
                rootObj: page.rootObj
                running: page.playgroundShown
            }
        }
    }

    Component {
        id: apiKeysView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: page.rootObj.t("api_keys")
                // The OpenAI-compatible root of the backend this window really talks to.
                line: page.rootObj.t("api_keys_desc").arg(Api.serverRoot() + "/v1")
            }

            ApiKeysPanel {
                Layout.fillWidth: true
                rootObj: page.rootObj
                token: page.token
            }
        }
    }

    Component {
        id: dataTransferView

        ColumnLayout {
            spacing: 16

            ViewTitle {
                host: page
                heading: "Verilerim"
                line: "Tüm sohbetlerinizi her sürümüyle birlikte dışa aktarın ya da bir dışa aktarımı geri yükleyin."
            }

            DataTransferPanel {
                Layout.fillWidth: true
                rootObj: page.rootObj
                token: page.token
            }
        }
    }
}
