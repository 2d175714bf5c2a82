export default "tovik-connect is built from open-source components; their notices come with the interface build.";
