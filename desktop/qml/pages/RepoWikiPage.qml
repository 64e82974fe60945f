// The "Repo Wiki" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Repo Wiki"
    subtitle: "Kod tabanınızı okunabilir bir wikiye dönüştürün."
    icon: "book"
}
