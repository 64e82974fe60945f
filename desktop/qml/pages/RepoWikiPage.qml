// Repository wikis: tabs, a dismissible explanation banner and the empty state.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "repoWikiPage"

    property string tab: "All projects"
    property bool bannerShown: true

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "Turn code into"
        accentTitle: "Repo Wiki"
        subtitle: "ZINTH reads a repository and writes a living wiki: architecture, modules and how things connect."
        onRefresh: page.rootObj.showToast("Yenilendi", false)
    }

    Rectangle {
        objectName: "wikiBanner"
        Layout.fillWidth: true
        visible: page.bannerShown
        implicitHeight: 64
        radius: 12
        color: page.rootObj.darkTheme ? "#17142a" : "#f5f3ff"
        border.color: page.rootObj.darkTheme ? "#2e2650" : "#ddd6fe"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 10
            spacing: 12

            Icon {
                width: 20
                height: 20
                name: "sparkle"
                color: "#7c3aed"
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "A project becomes eligible once it has a workspace index. Wikis are refreshed after every merge."
                wrapMode: Text.Wrap
                color: page.rootObj.theme.textPrimary
                font.pixelSize: 13
            }

            IconButton {
                objectName: "closeBanner"
                rootObj: page.rootObj
                icon: "x"
                onClicked: page.bannerShown = false
            }
        }
    }

    TabStrip {
        rootObj: page.rootObj
        tabs: ["All projects", "Generated", "In progress"]
        current: page.tab
        onChosen: function (name) {
            page.tab = name;
        }
    }

    Card {
        Layout.fillWidth: true
        implicitHeight: 340
        rootObj: page.rootObj

        EmptyState {
            anchors.centerIn: parent
            rootObj: page.rootObj
            icon: "code"
            title: "No eligible projects"
            text: "Open a project and turn on its workspace index to generate a wiki."
        }
    }
}
