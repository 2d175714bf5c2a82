let package = Package(name: "Lost", products: [.executable(name: "lost")])
ÿ
