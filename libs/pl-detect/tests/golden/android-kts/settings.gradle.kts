rootProject.name = "KtsDroid"
