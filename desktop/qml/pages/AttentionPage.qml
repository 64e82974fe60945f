// What needs the user's attention: tabs for now and history, the calm empty state, search and refresh.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "attentionPage"

    property string tab: "Now"

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "Nothing needs your attention"
        subtitle: "Approvals, questions from agents and finished tasks show up here."
        onRefresh: page.rootObj.showToast("Güncellendi", false)
        actions: [
            IconButton {
                objectName: "attentionSearch"
                width: 34
                height: 34
                radius: 9
                border.color: page.rootObj.theme.borderColor
                rootObj: page.rootObj
                icon: "search"
                onClicked: page.rootObj.openSearchModal()
            }
        ]
    }

    TabStrip {
        rootObj: page.rootObj
        tabs: ["Now", "History"]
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
            icon: page.tab === "Now" ? "bell" : "clock"
            title: page.tab === "Now" ? "İlgilenmeniz gereken bir bildirim yok" : "No history yet"
            text: page.tab === "Now" ? "You're all caught up. New approvals and questions will appear here." : "Items you have handled are listed here."
        }
    }
}
