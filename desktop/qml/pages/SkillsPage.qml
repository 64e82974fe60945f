// The "Skills (Yetenek) Kitaplığı" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Skills (Yetenek) Kitaplığı"
    subtitle: "Yetenekleri içe aktarın ve sohbette çalıştırın."
    icon: "book"
}
