let package = Package(name : "Spaced",
    products: [.executable(name : "spaced", targets: ["spaced"])]
)
