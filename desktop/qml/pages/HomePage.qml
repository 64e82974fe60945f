// The start page: the hero, the activity calendar, a composer whose message opens the chat, the workspace pill.
import QtQuick
import QtQuick.Layouts
import "../components/chat"
import "../components/common"
import "../components/home"
Item {
    id: page

    property string token: ""
    property var user: null
    required property var rootObj
    property alias composer: composer
    property alias workspacePopup: workspacePopup
    property alias activityGrid: activityGrid

    // Called after sign-ins and when conversations change; the page keeps no list of its own.
    function loadRecent() {
    }

    // Typing can start as soon as the page shows.
    onVisibleChanged: if (visible)
        composer.textArea.forceActiveFocus()
    Component.onCompleted: composer.textArea.forceActiveFocus()

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 64, 760)
        height: parent.height
        spacing: 0

        Item {
            Layout.fillHeight: true
            Layout.verticalStretchFactor: 10
        }

        Hero {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: false
            rootObj: page.rootObj
        }

        ActivityGrid {
            id: activityGrid
            objectName: "activityGrid"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 28
            rootObj: page.rootObj
        }

        Item {
            Layout.fillHeight: true
            Layout.verticalStretchFactor: 6
            Layout.minimumHeight: 28
        }

        Composer {
            id: composer
            Layout.fillWidth: true
            rootObj: page.rootObj
            acceptSend: function (messageText, attachments) {
                return page.rootObj.openChat(messageText, attachments);
            }
        }

        Pill {
            id: workspacePill
            objectName: "workspacePill"
            Layout.alignment: Qt.AlignLeft
            Layout.topMargin: 10
            Layout.bottomMargin: 44
            rootObj: page.rootObj
            icon: "folder"
            label: page.rootObj.t("no_workspace")
            trailing: workspacePopup.opened ? "▴" : "▾"
            highlighted: workspacePopup.opened
            onClicked: workspacePopup.opened ? workspacePopup.close() : workspacePopup.open()

            WorkspacePopup {
                id: workspacePopup
                objectName: "workspacePopup"
                rootObj: page.rootObj
                y: -height - 8
            }
        }
    }
}
