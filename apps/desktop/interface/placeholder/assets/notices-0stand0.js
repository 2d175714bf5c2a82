export default "Portlark is built from open-source components; their notices come with the interface build.";
