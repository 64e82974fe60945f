// Sites: tabs for own and shared sites, the empty state, and starting a new site in a chat.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "sitesPage"

    property string tab: "Owned by you"

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "Sites"
        subtitle: "Describe a site and ZINTH builds, previews and publishes it for you."
        onRefresh: page.rootObj.showToast("Yenilendi", false)
        actions: [
            ActionButton {
                objectName: "createSite"
                rootObj: page.rootObj
                primary: true
                icon: "plus"
                label: "Create site"
                onClicked: page.rootObj.openChat("Lütfen benim için modern bir web sitesi projesi oluştur.")
            }
        ]
    }

    TabStrip {
        rootObj: page.rootObj
        tabs: ["Owned by you", "Shared with you"]
        current: page.tab
        onChosen: function (name) {
            page.tab = name;
        }
    }

    Card {
        Layout.fillWidth: true
        implicitHeight: 360
        rootObj: page.rootObj

        EmptyState {
            anchors.centerIn: parent
            rootObj: page.rootObj
            icon: "globe"
            title: page.tab === "Owned by you" ? "Start your first site" : "Nothing shared with you yet"
            text: page.tab === "Owned by you" ? "A landing page, a portfolio or a docs site: say what you need." : "Sites that others share with you appear here."
            buttonLabel: page.tab === "Owned by you" ? "Create site" : ""
            onActivated: page.rootObj.openChat("Lütfen benim için modern bir web sitesi projesi oluştur.")
        }
    }
}
